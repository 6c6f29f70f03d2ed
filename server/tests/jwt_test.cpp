/*
 * Tests token signing and checking with a fixed 64-byte secret and a fixed clock value. A signed
 * token verifies, keeps its claims, and comes as three base64url parts. A wrong key, a swapped
 * payload, expiry, an issue time in the future, the "none" algorithm and malformed strings are
 * each refused. The last test checks the PKCE S256 digest against a known vector.
 */
#include "crypto.h"
#include "jwt.h"

#include <gtest/gtest.h>

using namespace pm;

namespace {
struct JwtTest : ::testing::Test {
    // crypto_init runs before each test, ahead of any signing or hashing.
    void SetUp() override { crypto_init(); }
    std::string secret = std::string(64, 's');
    long long now = 1'700'000'000;
};
} // namespace

TEST_F(JwtTest, SignedTokenVerifiesAndKeepsClaims) {
    auto token =
        jwt_sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", now + 3600}, {"iat", now}}, secret);
    auto r = jwt_verify(token, secret, now);
    ASSERT_TRUE(r.claims.has_value());
    EXPECT_EQ((*r.claims)["sub"], "u1");
    // Three base64url parts, as the client's decoder demands.
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
    EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
}

TEST_F(JwtTest, RefusesTamperingExpiryAndOtherAlgorithms) {
    auto token = jwt_sign({{"sub", "u1"}, {"exp", now + 60}, {"iat", now}}, secret);
    EXPECT_EQ(jwt_verify(token, std::string(64, 't'), now).error, JwtError::BadSignature);

    auto dot = token.find('.');
    auto forged_payload = base64url_encode(R"({"sub":"admin","exp":9999999999})");
    // Keeps the original header and signature but swaps in a new payload, so the signature no
    // longer matches.
    auto forged = token.substr(0, dot + 1) + forged_payload + token.substr(token.rfind('.'));
    EXPECT_EQ(jwt_verify(forged, secret, now).error, JwtError::BadSignature);

    // The token expires at now + 60. It still verifies 29 seconds later but fails 31 seconds
    // later, so the tolerance is at least 29 seconds and under 31.
    EXPECT_EQ(jwt_verify(token, secret, now + 60 + 31).error, JwtError::Expired);
    EXPECT_TRUE(jwt_verify(token, secret, now + 60 + 29).claims.has_value())
        << "small clock skew is tolerated";
    EXPECT_EQ(jwt_verify(jwt_sign({{"sub", "u"}}, secret), secret, now).error, JwtError::Expired)
        << "no exp, no entry";
    // The token is not expired (exp is now + 9), but its iat lies 120 seconds ahead, which gives
    // NotYetValid.
    EXPECT_EQ(jwt_verify(jwt_sign({{"exp", now + 9}, {"iat", now + 120}}, secret), secret, now).error,
              JwtError::NotYetValid);

    auto none = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                base64url_encode(R"({"exp":9999999999})") + ".";
    EXPECT_EQ(jwt_verify(none, secret, now).error, JwtError::BadAlgorithm);

    // The cases are empty text, two parts, four parts, characters outside base64url, and a valid
    // token with junk appended.
    for (std::string bad : std::vector<std::string>{"", "a.b", "a.b.c.d", "!!.??.**", token + "x."})
        EXPECT_FALSE(jwt_verify(bad, secret, now).claims.has_value()) << bad;
}

TEST_F(JwtTest, PkceChallengeMatchesTheKnownVector) {
    // RFC 7636 appendix B.
    EXPECT_EQ(base64url_encode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}
