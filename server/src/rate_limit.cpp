/*
 * Keeps token buckets per key under one mutex. take finds or creates a key's bucket, tops it up
 * with refill from the time since its last use, and then either spends one token or reports the
 * wait until one is due. The auth limiters share one lazily built AuthLimits, and address_key
 * reduces client addresses to the keys they count.
 */
#include "rate_limit.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace pm {

// A rate below 1 a minute is raised to 1, so the refill rate is never zero and the division in
// take stays finite.
RateLimiter::RateLimiter(int per_minute, std::size_t max_keys)
    : m_capacity(std::max(1, per_minute)), m_per_second(std::max(1, per_minute) / 60.0),
      m_max_keys(std::max<std::size_t>(max_keys, 1)) {}

void RateLimiter::refill(Bucket& b, Clock::time_point now) const {
    double elapsed = std::chrono::duration<double>(now - b.at).count();
    if (elapsed > 0) {
        b.tokens = std::min(m_capacity, b.tokens + elapsed * m_per_second);
        b.at = now;
    }
}

int RateLimiter::take(std::string const& key, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= m_max_keys) {
            for (auto i = m_buckets.begin(); i != m_buckets.end();) {
                refill(i->second, now);
                // A bucket back at capacity is no different from a fresh one, so forgetting it
                // loses nothing.
                i = i->second.tokens >= m_capacity ? m_buckets.erase(i) : std::next(i);
            }
        }
        std::string const& slot = m_buckets.size() >= m_max_keys ? std::string("\x01overflow") : key;
        it = m_buckets.try_emplace(slot, Bucket{m_capacity, now}).first;
    }
    Bucket& b = it->second;
    refill(b, now);
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return 0;
    }
    // This is the number of seconds until one whole token has refilled, rounded up. At 30 a minute
    // (0.5 a second) with 0.25 tokens left, (1 - 0.25) / 0.5 = 1.5, which gives 2.
    return std::max(1, static_cast<int>(std::ceil((1.0 - b.tokens) / m_per_second)));
}

AuthLimits::AuthLimits(int ip, int account)
    : sign_in_ip(ip), sign_in_account(account), sign_up_ip(ip), sign_up_account(account), refresh_ip(ip),
      invite_ip(ip), invite_account(account) {}

namespace {
std::unique_ptr<AuthLimits> g_limits;
std::once_flag g_default;
} // namespace

void configure_auth_limits(int ip_per_minute, int account_per_minute) {
    g_limits = std::make_unique<AuthLimits>(ip_per_minute, account_per_minute);
}

AuthLimits& auth_limits() {
    std::call_once(g_default, [] {
        // The default of 60 per address and 10 per account applies only if configure_auth_limits
        // has not run before the first call.
        if (!g_limits)
            g_limits = std::make_unique<AuthLimits>(60, 10);
    });
    return *g_limits;
}

std::string address_key(std::string const& address) {
    if (address.find(':') == std::string::npos)
        return address;
    if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos)
        return address.substr(7);
    // Four groups of the full form; addresses with "::" early are cut at the
    // gap, which keeps a party's addresses together as well.
    std::size_t groups = 0, i = 0;
    for (; i < address.size() && groups < 4; ++i)
        if (address[i] == ':' && ++groups == 4)
            break;
    auto gap = address.find("::");
    // 2001:db8:1:2:3:4:5:6 stops at the fourth colon and gives 2001:db8:1:2, while 2001:db8::1 is
    // cut at the gap and gives 2001:db8.
    return address.substr(0, std::min(i, gap == std::string::npos ? address.size() : gap));
}

} // namespace pm
