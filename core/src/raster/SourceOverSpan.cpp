/*
 * Picks, per call, between AVX2, SSE2 and portable versions of the solid-colour source-over
 * kernels declared in SourceOver.h. On x86-64, portableRows() sends rows to the portable forms,
 * and hasAvx2() caches the CPU check. The SSE2 blend4 runs each pixel through the general
 * reciprocal formula, except opaque destinations, which take the direct /255 division, so results
 * match sourceOverSolid. On AVX2, blendSolid screens groups of eight: all-opaque groups, or mixes
 * of opaque pixels with own-colour or empty ones, avoid the division, and the rest go to blend8
 * with gathered reciprocals. spanAvx2, maskAvx2 and radialAvx2 differ only in where alphas come
 * from (an array or constant, a mask scaled by alpha, or a radial table), and all three finish
 * short rows with masked loads and stores.
 */
#include "raster/SourceOver.h"

#include "raster/RowKernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pm::raster {

// The vector kernels take every pixel through the general formula of sourceOverSolid:
// with an opaque destination or source it reduces to the same bytes, so one branch-free
// path serves all of them. They divide with the same reciprocals, so results match the
// scalar code bit for bit and a dab looks the same in every build.

namespace {

#if defined(__x86_64__)

// Four pixels, one per 32-bit lane; `sa` holds their alphas in the same lanes.
inline __m128i blend4(__m128i px, __m128i sa, __m128i ri, __m128i gi, __m128i bi,
                      const uint32_t* reciprocal) {
    // The brush colour goes to float for the exact numerator sums; the integer copies ri, gi, bi
    // feed the 16-bit opaque-pixel path.
    __m128 r = _mm_cvtepi32_ps(ri), g = _mm_cvtepi32_ps(gi), b = _mm_cvtepi32_ps(bi);
    const __m128i byte = _mm_set1_epi32(0xff);
    // Products of numbers below 256 fit 16 bits: the 16-bit multiply is exact here.
    __m128i src = _mm_mullo_epi16(sa, byte);
    // k is da * (255 - sa), the destination's weight scaled by 255. With src it sums to ao, at
    // most 255 * 255 = 65025, which indexes the reciprocal table. Example: sa 128 over da 100
    // gives src 32640, k 12700, ao 45340.
    __m128i k = _mm_mullo_epi16(_mm_srli_epi32(px, 24), _mm_sub_epi32(byte, sa));
    __m128i ao = _mm_add_epi32(src, k);
    // SSE2 has no gather, so the four ao values go through memory and each lane's reciprocal is
    // looked up in scalar code.
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), ao);
    __m128i rec =
        _mm_set_epi32(static_cast<int>(reciprocal[lanes[3]]), static_cast<int>(reciprocal[lanes[2]]),
                      static_cast<int>(reciprocal[lanes[1]]), static_cast<int>(reciprocal[lanes[0]]));
    // _mm_mul_epu32 multiplies only the even 32-bit lanes, so the reciprocals of lanes 1 and 3 are
    // shifted down into the even slots for a second multiply.
    __m128i recOdd = _mm_srli_epi64(rec, 32);
    // The numerators stay below 2^24, so float computes them exactly without a 32-bit multiply.
    __m128 fsrc = _mm_cvtepi32_ps(src), fk = _mm_cvtepi32_ps(k);
    // ao / 2 is the scalar code's rounding term, so the truncated quotient rounds to nearest.
    __m128 half = _mm_cvtepi32_ps(_mm_srli_epi32(ao, 1));
    // Keeps the upper 32 bits of each 64-bit product, where the quotients of lanes 1 and 3 land.
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    // Over an opaque pixel the scalar code divides by 255 directly, which can differ by one.
    __m128i opaque = _mm_cmpeq_epi32(_mm_srli_epi32(px, 24), byte);
    __m128i inverse = _mm_sub_epi32(byte, sa);
    auto channel = [&](__m128 colour, __m128i colourInt, int shift) {
        __m128i di = _mm_and_si128(_mm_srli_epi32(px, shift), byte);
        __m128 d = _mm_cvtepi32_ps(di);
        // The largest numerator is 255 * 65025 + 32512 = 16,613,887, below 2^24, so the float sum
        // and its truncation are exact integers.
        __m128i n =
            _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(_mm_mul_ps(colour, fsrc), _mm_mul_ps(d, fk)), half));
        // High 32 bits of n * reciprocal for lanes 0 and 2, moved into the low half of each 64-bit
        // lane: the scalar (n * r) >> 32.
        __m128i even = _mm_srli_epi64(_mm_mul_epu32(n, rec), 32);
        // Lanes 1 and 3 likewise. Their quotient already sits in the upper half of each 64-bit
        // product, and the mask clears the low half so the OR with even merges all four lanes.
        __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(n, 32), recOdd), high);
        // colour * sa + d * (255 - sa) + 127 is at most 65152, below 65536. The 16-bit multiplies
        // and mulhi_epu16 on the low halves therefore give the exact rounded /255 of the scalar
        // opaque branch.
        __m128i x = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi16(colourInt, sa), _mm_mullo_epi16(di, inverse)),
                                  _mm_set1_epi32(127));
        __m128i over = _mm_srli_epi32(_mm_mulhi_epu16(x, _mm_set1_epi32(0x8081)), 7);
        return _mm_or_si128(_mm_and_si128(opaque, over), _mm_andnot_si128(opaque, _mm_or_si128(even, odd)));
    };
    // (x + 127) / 255 as (x + 127) * 0x8081 >> 23, exact for x + 127 < 65536.
    __m128i alpha =
        _mm_srli_epi32(_mm_mulhi_epu16(_mm_add_epi32(ao, _mm_set1_epi32(127)), _mm_set1_epi32(0x8081)), 7);
    // The channels are packed back as R, G, B, A bytes, the same layout as the pixel's 32-bit
    // lane.
    __m128i out =
        _mm_or_si128(_mm_or_si128(channel(r, ri, 0), _mm_slli_epi32(channel(g, gi, 8), 8)),
                     _mm_or_si128(_mm_slli_epi32(channel(b, bi, 16), 16), _mm_slli_epi32(alpha, 24)));
    // A transparent source leaves the pixel alone (and a transparent pair has no reciprocal).
    __m128i keep = _mm_cmpeq_epi32(sa, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(keep, px), _mm_andnot_si128(keep, out));
}

// Constant picks at compile time between one alpha for the whole row, in which case alphas is
// never read, and a per-pixel array.
template <bool Constant>
void spanSse2(uint8_t* p, const int rgb[3], const uint16_t* alphas, int sa, int count) {
    __m128i r = _mm_set1_epi32(rgb[0]);
    __m128i g = _mm_set1_epi32(rgb[1]);
    __m128i b = _mm_set1_epi32(rgb[2]);
    __m128i constant = _mm_set1_epi32(sa);
    const uint32_t* reciprocal = reciprocalTable();
    int i = 0;
    for (; i + 4 <= count; i += 4, p += 16) {
        // Four 16-bit alphas are loaded as 64 bits and zero-extended to 32-bit lanes, so they line
        // up with the pixels.
        __m128i a = Constant
                        ? constant
                        : _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(alphas + i)),
                                             _mm_setzero_si128());
        __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), blend4(px, a, r, g, b, reciprocal));
    }
    // The last one to three pixels go through the scalar code, which blend4 matches byte for byte.
    for (; i < count; ++i, p += 4)
        sourceOverSolid(p, rgb, Constant ? sa : alphas[i], reciprocal);
}

// Per-group values that blend8 computes once and channel8 reuses for each of the three channels.
struct Blend8 {
    __m256i sa, src, k, half, rec, recOdd, inverse, opaque;
};

__attribute__((target("avx2"))) inline __m256i channel8(__m256i colour, __m256i dst, const Blend8& m) {
    __m256i src = m.src, k = m.k, half = m.half, rec = m.rec, recOdd = m.recOdd;
    // AVX2 has a 32-bit multiply, so the numerator colour * src + dst * k + ao / 2 is formed in
    // integers rather than in float.
    __m256i n =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(colour, src), _mm256_mullo_epi32(dst, k)), half);
    __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, rec), 32);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), recOdd);
    __m256i x = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi16(colour, m.sa), _mm256_mullo_epi16(dst, m.inverse)),
        _mm256_set1_epi32(127));
    __m256i over = _mm256_srli_epi32(_mm256_mulhi_epu16(x, _mm256_set1_epi32(0x8081)), 7);
    // blend_epi32 with 0xaa takes the odd lanes from odd, whose quotients are the upper halves of
    // their 64-bit products, and the even lanes from even. Opaque lanes then take the direct /255
    // result instead.
    return _mm256_blendv_epi8(_mm256_blend_epi32(even, odd, 0xaa), over, m.opaque);
}

__attribute__((target("avx2"))) inline __m256i blend8(__m256i px, __m256i sa, __m256i r, __m256i g, __m256i b,
                                                      const uint32_t* reciprocal) {
    const __m256i byte = _mm256_set1_epi32(0xff);
    __m256i opaque = _mm256_cmpeq_epi32(_mm256_srli_epi32(px, 24), byte);
    // movemask is -1 only when every byte's top bit is set, that is, when all eight lanes are
    // opaque.
    if (_mm256_movemask_epi8(opaque) == -1) {
        // Painting over opaque pixels, the common case, needs no reciprocal: alpha stays 255
        // and a zero source alpha gives back each channel unchanged.
        __m256i inverse = _mm256_sub_epi32(byte, sa);
        auto over = [&](__m256i colour, __m256i dst) __attribute__((target("avx2"))) {
            __m256i x = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_mullo_epi16(colour, sa), _mm256_mullo_epi16(dst, inverse)),
                _mm256_set1_epi32(127));
            return _mm256_srli_epi32(_mm256_mulhi_epu16(x, _mm256_set1_epi32(0x8081)), 7);
        };
        __m256i out =
            _mm256_or_si256(over(r, _mm256_and_si256(px, byte)),
                            _mm256_slli_epi32(over(g, _mm256_and_si256(_mm256_srli_epi32(px, 8), byte)), 8));
        out = _mm256_or_si256(
            out, _mm256_slli_epi32(over(b, _mm256_and_si256(_mm256_srli_epi32(px, 16), byte)), 16));
        return _mm256_or_si256(out, _mm256_set1_epi32(static_cast<int>(0xff000000u)));
    }
    __m256i src = _mm256_mullo_epi16(sa, byte);
    __m256i k = _mm256_mullo_epi16(_mm256_srli_epi32(px, 24), _mm256_sub_epi32(byte, sa));
    __m256i ao = _mm256_add_epi32(src, k);
    __m256i half = _mm256_srli_epi32(ao, 1);
    // Eight reciprocals in one gather, indexed by ao with a 4-byte stride.
    __m256i rec = _mm256_i32gather_epi32(reinterpret_cast<const int*>(reciprocal), ao, 4);
    __m256i recOdd = _mm256_srli_epi64(rec, 32);
    Blend8 m{sa, src, k, half, rec, recOdd, _mm256_sub_epi32(byte, sa), opaque};
    __m256i alpha = _mm256_srli_epi32(
        _mm256_mulhi_epu16(_mm256_add_epi32(ao, _mm256_set1_epi32(127)), _mm256_set1_epi32(0x8081)), 7);
    __m256i out = _mm256_or_si256(
        channel8(r, _mm256_and_si256(px, byte), m),
        _mm256_slli_epi32(channel8(g, _mm256_and_si256(_mm256_srli_epi32(px, 8), byte), m), 8));
    out = _mm256_or_si256(
        out, _mm256_slli_epi32(channel8(b, _mm256_and_si256(_mm256_srli_epi32(px, 16), byte), m), 16));
    out = _mm256_or_si256(out, _mm256_slli_epi32(alpha, 24));
    __m256i keep = _mm256_cmpeq_epi32(sa, _mm256_setzero_si256());
    // Lanes with a zero source alpha return the original pixel.
    return _mm256_blendv_epi8(out, px, keep);
}

// Under a dab, most groups of pixels are either opaque or already in the brush's colour
// (or still empty): the pixels a stroke has touched before. Those need no
// division, only the 16-bit blend or a new alpha; anything else takes blend8.
__attribute__((target("avx2"))) inline __m256i blendSolid(__m256i px, __m256i sa, __m256i r, __m256i g,
                                                          __m256i b, __m256i colour,
                                                          const uint32_t* reciprocal) {
    const __m256i byte = _mm256_set1_epi32(0xff);
    __m256i da = _mm256_srli_epi32(px, 24);
    __m256i opaque = _mm256_cmpeq_epi32(da, byte);
    __m256i own =
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(px, _mm256_set1_epi32(0xffffff)), colour),
                        _mm256_cmpeq_epi32(da, _mm256_setzero_si256()));
    int opaqueLanes = _mm256_movemask_epi8(opaque);
    // All-opaque groups go to blend8, whose own fast path handles them. A group with any lane that
    // is neither opaque nor own needs the division. What remains mixes opaque lanes with
    // own-coloured or empty ones.
    if (opaqueLanes == -1 || _mm256_movemask_epi8(_mm256_or_si256(opaque, own)) != -1)
        return blend8(px, sa, r, g, b, reciprocal);
    // over(255, da) is the scalar own-colour alpha, (sa * 255 + da * (255 - sa) + 127) / 255. For
    // example, sa 128 on an empty pixel gives 32767 / 255, which is alpha 128.
    __m256i inverse = _mm256_sub_epi32(byte, sa);
    auto over = [&](__m256i src, __m256i dst) __attribute__((target("avx2"))) {
        __m256i x =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi16(src, sa), _mm256_mullo_epi16(dst, inverse)),
                             _mm256_set1_epi32(127));
        return _mm256_srli_epi32(_mm256_mulhi_epu16(x, _mm256_set1_epi32(0x8081)), 7);
    };
    // In its own colour a pixel keeps its colour exactly; only alpha moves, and a zero
    // source alpha leaves the pixel as it was.
    __m256i ownOut = _mm256_or_si256(colour, _mm256_slli_epi32(over(byte, da), 24));
    ownOut = _mm256_blendv_epi8(ownOut, px, _mm256_cmpeq_epi32(sa, _mm256_setzero_si256()));
    // With no opaque lane, every pixel is own-coloured or empty, and ownOut is the whole answer.
    if (opaqueLanes == 0)
        return ownOut;
    __m256i opaqueOut =
        _mm256_or_si256(over(r, _mm256_and_si256(px, byte)),
                        _mm256_slli_epi32(over(g, _mm256_and_si256(_mm256_srli_epi32(px, 8), byte)), 8));
    opaqueOut = _mm256_or_si256(
        opaqueOut, _mm256_slli_epi32(over(b, _mm256_and_si256(_mm256_srli_epi32(px, 16), byte)), 16));
    opaqueOut = _mm256_or_si256(opaqueOut, _mm256_set1_epi32(static_cast<int>(0xff000000u)));
    // A pixel that is both opaque and in the brush colour takes the opaque result, just as the
    // scalar code tests da == 255 first.
    return _mm256_blendv_epi8(ownOut, opaqueOut, opaque);
}

// Groups of eight pixels go through blendSolid; Constant works as in spanSse2.
template <bool Constant>
__attribute__((target("avx2"))) void spanAvx2(uint8_t* p, const int rgb[3], const uint16_t* alphas, int sa,
                                              int count) {
    __m256i r = _mm256_set1_epi32(rgb[0]);
    __m256i g = _mm256_set1_epi32(rgb[1]);
    __m256i b = _mm256_set1_epi32(rgb[2]);
    __m256i colour = _mm256_set1_epi32(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
    const uint32_t* reciprocal = reciprocalTable();
    __m256i constant = _mm256_set1_epi32(sa);
    int i = 0;
    for (; i + 8 <= count; i += 8, p += 32) {
        __m256i a =
            Constant ? constant
                     : _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alphas + i)));
        __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), blendSolid(px, a, r, g, b, colour, reciprocal));
    }
    // A short tail goes through the vector too, its missing pixels neither read nor written.
    if (i < count) {
        auto n = static_cast<std::size_t>(count - i);
        // Zeroed so lanes past the row get alpha 0, and aligned for the aligned 128-bit load
        // below.
        alignas(16) uint16_t tailAlphas[8] = {};
        for (std::size_t j = 0; j < n; ++j)
            tailAlphas[j] = static_cast<uint16_t>(Constant ? sa : alphas[i + static_cast<int>(j)]);
        // Lane j is inside when j < count - i. maskload gives zero for the other lanes, and
        // maskstore leaves their memory untouched.
        __m256i inside =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        __m256i a = _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(tailAlphas)));
        __m256i px = _mm256_maskload_epi32(reinterpret_cast<const int*>(p), inside);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), inside,
                               blendSolid(px, a, r, g, b, colour, reciprocal));
    }
}

__attribute__((target("avx2"))) void maskAvx2(uint8_t* p, const int rgb[3], const uint8_t* coverage,
                                              int alpha, int count) {
    __m256i r = _mm256_set1_epi32(rgb[0]);
    __m256i g = _mm256_set1_epi32(rgb[1]);
    __m256i b = _mm256_set1_epi32(rgb[2]);
    __m256i colour = _mm256_set1_epi32(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
    const __m256i va = _mm256_set1_epi32(alpha);
    const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const uint32_t* reciprocal = reciprocalTable();
    for (int i = 0; i < count; i += 8, p += 32) {
        // The mask's rows are padded, so reading 8 coverage bytes never leaves it; the
        // pixels past the row's end are neither read nor written.
        __m256i cov = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverage + i)));
        __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lane);
        bool full = i + 8 <= count;
        __m256i px = full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                          : _mm256_maskload_epi32(reinterpret_cast<const int*>(p), inside);
        // Coverage in lanes past the row's end is cleared, so those lanes get zero alpha.
        if (!full)
            cov = _mm256_and_si256(cov, inside);
        __m256i sa = cov;
        // Computes mulDiv255(cov, alpha) per lane. It is skipped at 255, where the result would be
        // cov unchanged. The caller capped alpha at 255, so cov * alpha + 127 fits 16 bits.
        if (alpha != 255)
            sa = _mm256_srli_epi32(
                _mm256_mulhi_epu16(_mm256_add_epi32(_mm256_mullo_epi16(cov, va), _mm256_set1_epi32(127)),
                                   _mm256_set1_epi32(0x8081)),
                7);
        // A group whose alphas are all zero would leave every pixel as it was, so it is neither
        // blended nor stored.
        if (_mm256_testz_si256(sa, sa))
            continue;
        __m256i out = blendSolid(px, sa, r, g, b, colour, reciprocal);
        if (full)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(p), inside, out);
    }
}

// radialAlpha for eight pixels at a time, blended as they come: the alphas never
// touch memory, and groups the coverage misses are skipped unread.
__attribute__((target("avx2"))) void radialAvx2(uint8_t* p, const int rgb[3], const RadialRow& row,
                                                int count) {
    __m256i r = _mm256_set1_epi32(rgb[0]);
    __m256i g = _mm256_set1_epi32(rgb[1]);
    __m256i b = _mm256_set1_epi32(rgb[2]);
    __m256i colour = _mm256_set1_epi32(rgb[0] | rgb[1] << 8 | rgb[2] << 16);
    const uint32_t* reciprocal = reciprocalTable();
    const __m256 scale = _mm256_set1_ps(row.scale), last = _mm256_set1_ps(row.last),
                 dy2 = _mm256_set1_ps(row.dy2), first = _mm256_set1_ps(row.firstDx),
                 gain = _mm256_set1_ps(row.gain), half = _mm256_set1_ps(0.5f);
    const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i top = _mm256_set1_epi32(255), va = _mm256_set1_epi32(row.alpha);
    const bool scaled = row.alpha < 255;
    for (int i = 0; i < count; i += 8, p += 32) {
        // dx and the table position f use the same float operations, in the same order, as
        // radialAlpha, so the alphas agree with the portable form.
        __m256 dx = _mm256_add_ps(first, _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lane)));
        __m256 f = _mm256_min_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), dy2), scale), last);
        __m256i k = _mm256_cvttps_epi32(f);
        __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(k));
        // Eight neighbours mostly fall within a few samples of each other: one load and
        // two permutes of that window read what two gathers would, at a fraction of the cost.
        __m128i lo = _mm_min_epi32(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
        __m128i hi = _mm_max_epi32(_mm256_castsi256_si128(k), _mm256_extracti128_si256(k, 1));
        lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0x4e));
        hi = _mm_max_epi32(hi, _mm_shuffle_epi32(hi, 0x4e));
        lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0xb1));
        hi = _mm_max_epi32(hi, _mm_shuffle_epi32(hi, 0xb1));
        int kMin = _mm_cvtsi128_si32(lo), kMax = _mm_cvtsi128_si32(hi);
        __m256 t0, t1;
        // When all indices lie within 8 samples, k - kMin stays within the permute's range. f is
        // capped at last, so kMin + 8 is at most last + 8, the table's readable end.
        if (kMax - kMin < 8) {
            __m256i at = _mm256_sub_epi32(k, _mm256_set1_epi32(kMin));
            t0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row.table + kMin), at);
            t1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(row.table + kMin + 1), at);
        } else {
            // Otherwise each lane's two neighbouring samples are fetched by separate gathers.
            t0 = _mm256_i32gather_ps(row.table, k, 4);
            t1 = _mm256_i32gather_ps(row.table + 1, k, 4);
        }
        __m256 cov = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), w));
        // Rounded by adding 0.5 and truncating, then capped at 255, as in radialAlpha.
        __m256i sa =
            _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(cov, gain), half)), top);
        if (scaled)
            sa = _mm256_srli_epi32(
                _mm256_mulhi_epu16(_mm256_add_epi32(_mm256_mullo_epi16(sa, va), _mm256_set1_epi32(127)),
                                   _mm256_set1_epi32(0x8081)),
                7);
        __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lane);
        bool full = i + 8 <= count;
        // Alphas past the row's end are zeroed before the all-zero test, so an empty group is
        // skipped without its pixels being read.
        if (!full)
            sa = _mm256_and_si256(sa, inside);
        if (_mm256_testz_si256(sa, sa))
            continue;
        __m256i px = full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                          : _mm256_maskload_epi32(reinterpret_cast<const int*>(p), inside);
        __m256i out = blendSolid(px, sa, r, g, b, colour, reciprocal);
        if (full)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(p), inside, out);
    }
}

// The CPU query runs only once, since a function-local static is initialised a single time, with
// thread-safe initialisation.
bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

} // namespace

void sourceOverSolidSpan(uint8_t* p, const int rgb[3], const uint16_t* alphas, int count) {
#if defined(__x86_64__)
    // portableRows() forces the portable kernels on x86-64 as well. Otherwise AVX2 is preferred,
    // with SSE2 as the fallback because x86-64 always has it.
    if (portableRows())
        sourceOverSolidSpanPortable(p, rgb, alphas, count);
    else if (hasAvx2())
        spanAvx2<false>(p, rgb, alphas, 0, count);
    else
        spanSse2<false>(p, rgb, alphas, 0, count);
#else
    sourceOverSolidSpanPortable(p, rgb, alphas, count);
#endif
}

void sourceOverSolidFill(uint8_t* p, const int rgb[3], int sa, int count) {
    if (sa <= 0)
        return;
    // Full alpha makes every pixel the brush colour with alpha 255. That is exactly what
    // sourceOverSolid's sa >= 255 branch writes, so a plain copy serves.
    if (sa >= 255) {
        const uint8_t colour[4] = {static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
                                   static_cast<uint8_t>(rgb[2]), 255};
        for (int i = 0; i < count; ++i, p += 4)
            std::memcpy(p, colour, 4);
        return;
    }
#if defined(__x86_64__)
    if (portableRows())
        sourceOverSolidFillPortable(p, rgb, sa, count);
    else if (hasAvx2())
        spanAvx2<true>(p, rgb, nullptr, sa, count);
    else
        spanSse2<true>(p, rgb, nullptr, sa, count);
#else
    sourceOverSolidFillPortable(p, rgb, sa, count);
#endif
}

void sourceOverSolidMask(uint8_t* p, const int rgb[3], const uint8_t* coverage, int alpha, int count) {
    if (alpha <= 0)
        return;
    // Capped so that coverage * alpha stays within mulDiv255's range of 65025.
    alpha = std::min(alpha, 255);
#if defined(__x86_64__)
    if (portableRows()) {
        sourceOverSolidMaskPortable(p, rgb, coverage, alpha, count);
        return;
    }
    if (hasAvx2()) {
        maskAvx2(p, rgb, coverage, alpha, count);
        return;
    }
    // SSE2 path: coverage becomes 16-bit alphas in stack chunks of 64, then the span kernel blends
    // each chunk.
    constexpr int Chunk = 64;
    uint16_t alphas[Chunk];
    for (int from = 0; from < count; from += Chunk) {
        int n = std::min(Chunk, count - from);
        for (int i = 0; i < n; ++i)
            alphas[i] = static_cast<uint16_t>(mulDiv255(coverage[from + i], alpha));
        spanSse2<false>(p + from * 4, rgb, alphas, 0, n);
    }
#else
    sourceOverSolidMaskPortable(p, rgb, coverage, alpha, count);
#endif
}

} // namespace pm::raster

namespace pm::raster {

// Only AVX2 has a fused radial kernel. SSE2 machines and other builds take the portable form,
// which computes a chunk of alphas and then blends it.
void sourceOverSolidRadial(uint8_t* p, const int rgb[3], const RadialRow& row, int count) {
#if defined(__x86_64__)
    if (!portableRows() && hasAvx2()) {
        radialAvx2(p, rgb, row, count);
        return;
    }
#endif
    sourceOverSolidRadialPortable(p, rgb, row, count);
}

} // namespace pm::raster
