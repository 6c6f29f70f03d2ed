/*
 * Wraps libsodium for base64url, random values, SHA-256, HMAC, constant-time comparison and
 * password hashing. Most functions are stateless single calls, and crypto_init must succeed before
 * any of them. Password hashing and verification share one low-priority worker thread reached
 * through hasher(). The caller's thread blocks until its job finishes, and once the queue is full,
 * extra jobs are refused at once with PasswordHashingBusy.
 */
#include "crypto.h"

#include "password_hashing.h"

#include <sodium.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pm {

void crypto_init() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to start");
}

std::string base64url_encode(std::string_view bytes) {
    // The length from libsodium includes the trailing NUL: 3 bytes need 4 characters plus 1, and
    // the NUL is cut off below.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// Decoded output is never longer than the text, so text.size() bytes is enough room. The end check
// rejects text that decodes only in part, such as a stray character after valid base64url. When
// false is returned, out holds unspecified bytes.
bool base64url_decode(std::string_view text, std::string& out) {
    out.assign(text.size(), '\0');
    std::size_t len = 0;
    char const* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(len);
    return true;
}

// Returns 2 × bytes lowercase hex characters; the extra byte holds sodium_bin2hex's NUL and is
// popped off.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    randombytes_buf(buf.data(), buf.size());
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), buf.data(), buf.size());
    out.pop_back();
    return out;
}

// Returns that many random bytes as unpadded base64url, e.g. 24 bytes give 32 characters.
std::string random_token(std::size_t bytes) {
    std::string buf(bytes, '\0');
    randombytes_buf(buf.data(), buf.size());
    return base64url_encode(buf);
}

std::string random_uuid() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, giving a random
    // version 4 UUID. The 32 hex digits are then grouped 8-4-4-4-12.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, b, sizeof b);
    std::string h(hex);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

// Returns the raw 32-byte digest, not text; sha256_hex gives the printable form.
std::string sha256(std::string_view data) {
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<unsigned char const*>(data.data()), data.size());
    return out;
}

std::string sha256_hex(std::string_view data) {
    auto raw = sha256(data);
    std::string out(raw.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<unsigned char const*>(raw.data()), raw.size());
    out.pop_back();
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<unsigned char const*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<unsigned char const*>(data.data()), data.size());
    std::string out(crypto_auth_hmacsha256_BYTES, '\0');
    crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Only the length check can return early, so timing reveals at most that the sizes differ, not
// where the contents differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

// Argon2id at the interactive level takes 64 MiB and a core for a while per
// hash. Every hash runs on one thread of its own at a lower priority: a flood
// of guesses takes at most that one core, the threads that serve everyone
// else's requests win the core back whenever they have work, and guesses
// past a short queue are turned away at once instead of piling up.
class Hasher {
  public:
    // At most 16 jobs wait while one more runs, and a caller arriving at a full queue gets
    // PasswordHashingBusy at once.
    static constexpr std::size_t kMaxWaiting = 16;
    static constexpr int kNice = 5;

    Hasher() : m_thread([this] { loop(); }) {}
    ~Hasher() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Hasher(Hasher const&) = delete;
    Hasher& operator=(Hasher const&) = delete;

    // Blocks until work has run on the worker. Any exception thrown inside work is stored by
    // packaged_task and rethrown here by done.get().
    void run(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() >= kMaxWaiting)
                throw PasswordHashingBusy();
            m_queue.push_back(std::move(task));
        }
        m_wake.notify_one();
        done.get();
    }

  private:
    // The loop exits only once stop is set and the queue is empty, so jobs queued before
    // destruction still run and release their callers. The lock is dropped around task(), so other
    // callers can queue or be refused while a hash runs.
    void loop() {
        // Only this thread's priority: the rest of the process keeps its own.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNice);
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

Hasher& hasher() {
    // Built on first use; C++ constructs a function-local static once even with concurrent
    // callers, and the worker thread starts at that point.
    static Hasher instance;
    return instance;
}

} // namespace

// Capturing by reference works because run() returns only after the lambda has finished. rc starts
// at -1, so a result that was never set counts as failure. The output is a NUL-terminated string
// that carries the algorithm, limits and salt, which verify_password reads back.
std::string hash_password(std::string_view password) {
    char out[crypto_pwhash_STRBYTES];
    int rc = -1;
    hasher().run([&] {
        rc = crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13);
    });
    if (rc != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

// The stored string carries its own limits, so hashes made with other settings still verify. Like
// hash_password, this throws PasswordHashingBusy when the queue is full.
bool verify_password(std::string const& hash, std::string_view password) {
    bool ok = false;
    hasher().run([&] { ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0; });
    return ok;
}

} // namespace pm
