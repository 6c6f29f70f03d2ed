/*
 * Builds the server's Config from defaults, an optional key = value file and command-line flags,
 * then creates or loads the secrets and writes public info in the data folder. Every setting, from
 * file or flag, goes through apply, which turns dashes into underscores, range-checks numbers and
 * rejects unknown keys, so both sources accept the same names. load_config must run before
 * load_or_create_secrets, which needs data_dir. write_public_info needs the publishable key
 * already loaded. Errors are thrown as std::runtime_error with text meant for the user.
 */
#include "config.h"

#include "crypto.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace pm {

namespace {

// Returns an empty string for all-blank input; otherwise strips spaces, tabs, CR and LF from both
// ends, e.g. " port = 80\r" becomes "port = 80".
std::string trim(std::string const& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Only these eight exact lowercase words are accepted; "True" or "y" throws.
bool parse_bool(std::string const& key, std::string const& v) {
    if (v == "true" || v == "1" || v == "on" || v == "yes")
        return true;
    if (v == "false" || v == "0" || v == "off" || v == "no")
        return false;
    throw std::runtime_error("setting " + key + ": expected true or false, got '" + v + "'");
}

// The whole string must be a number inside [lo, hi]. "80x" fails because stol stops after "80".
// stol's own invalid_argument and out_of_range are caught as well, so every failure leaves with
// the same message.
long parse_int(std::string const& key, std::string const& v, long lo, long hi) {
    try {
        std::size_t used = 0;
        long n = std::stol(v, &used);
        if (used != v.size() || n < lo || n > hi)
            throw std::out_of_range(key);
        return n;
    } catch (std::exception const&) {
        throw std::runtime_error("setting " + key + ": expected a number from " + std::to_string(lo) +
                                 " to " + std::to_string(hi));
    }
}

// key is taken by value so it can be rewritten: "max-body-bytes" and "max_body_bytes" name the
// same setting.
void apply(Config& c, std::string key, std::string const& v) {
    for (auto& ch : key)
        if (ch == '-')
            ch = '_';
    // Numbers are range-checked before the narrowing casts, e.g. port must be 1 to 65535 to fit
    // unsigned short. Realtime rates are read as whole numbers and then stored as double.
    if (key == "listen_address")
        c.listen_address = v;
    else if (key == "port")
        c.port = static_cast<unsigned short>(parse_int(key, v, 1, 65535));
    else if (key == "public_url")
        c.public_url = v;
    else if (key == "web_url")
        c.web_url = v;
    else if (key == "db")
        c.db = v;
    else if (key == "data_dir")
        c.data_dir = v;
    else if (key == "email_confirmation")
        c.email_confirmation = parse_bool(key, v);
    else if (key == "oauth_stand_in")
        c.oauth_stand_in = parse_bool(key, v);
    else if (key == "extra_redirects")
        c.extra_redirects = v;
    else if (key == "access_token_ttl")
        c.access_token_ttl = static_cast<int>(parse_int(key, v, 120, 7 * 24 * 3600));
    else if (key == "refresh_reuse_seconds")
        c.refresh_reuse_seconds = static_cast<int>(parse_int(key, v, 0, 3600));
    else if (key == "max_body_bytes")
        c.max_body_bytes = static_cast<std::size_t>(parse_int(key, v, 1024, 1L << 30));
    else if (key == "max_connections")
        c.max_connections = static_cast<int>(parse_int(key, v, 16, 1000000));
    else if (key == "header_timeout_seconds")
        c.header_timeout_seconds = static_cast<int>(parse_int(key, v, 1, 3600));
    else if (key == "body_timeout_seconds")
        c.body_timeout_seconds = static_cast<int>(parse_int(key, v, 1, 3600));
    else if (key == "auth_ip_per_minute")
        c.auth_ip_per_minute = static_cast<int>(parse_int(key, v, 1, 1000000));
    else if (key == "auth_account_per_minute")
        c.auth_account_per_minute = static_cast<int>(parse_int(key, v, 1, 1000000));
    else if (key == "db_pool_size")
        c.db_pool_size = static_cast<int>(parse_int(key, v, 1, 50));
    else if (key == "worker_threads")
        c.worker_threads = static_cast<int>(parse_int(key, v, 1, 64));
    else if (key == "db_statement_timeout_ms")
        c.db_statement_timeout_ms = static_cast<int>(parse_int(key, v, 100, 600000));
    else if (key == "update_manifest")
        c.update_manifest = v;
    else if (key == "releases_dir")
        c.releases_dir = v;
    else if (key == "site_name")
        c.site_name = v;
    else if (key == "realtime_max_channels")
        c.realtime_max_channels = static_cast<std::size_t>(parse_int(key, v, 1, 100000));
    else if (key == "realtime_joins_per_second")
        c.realtime_joins_per_second = static_cast<double>(parse_int(key, v, 1, 100000));
    else if (key == "realtime_messages_per_second")
        c.realtime_messages_per_second = static_cast<double>(parse_int(key, v, 1, 1000000));
    else if (key == "realtime_max_payload_bytes")
        c.realtime_max_payload_bytes = static_cast<std::size_t>(parse_int(key, v, 1024, 256L << 20));
    else if (key == "realtime_max_outbound_bytes")
        c.realtime_max_outbound_bytes = static_cast<std::size_t>(parse_int(key, v, 64L << 10, 1L << 30));
    else
        throw std::runtime_error("unknown setting: " + key);
}

// Each line holds one key = value pair, and blank lines and lines starting with # are skipped.
// Lines split at the first =, so a value may contain = (db = dbname=x host=y). A # after a value
// stays part of the value.
void read_file_settings(Config& c, std::string const& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read config file " + path);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("config file " + path + ": expected key = value, got '" + line + "'");
        apply(c, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

} // namespace

// Runs in two passes. The first applies every --config file in order, and the second applies the
// other flags, so with "--port 80 --config f" the 80 still wins over f's port. Any argument not
// starting with --, or a flag with no value after it, throws.
Config load_config(int argc, char** argv) {
    Config c;
    // Because of i + 1 < argc, a trailing --config with no value is left for the second pass to
    // report.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--config")
            read_file_settings(c, argv[i + 1]);
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0)
            throw std::runtime_error("unexpected argument: " + arg);
        if (i + 1 >= argc)
            throw std::runtime_error("missing value for " + arg);
        std::string value = argv[++i];
        // The file was already read in the first pass, so only its value is skipped here.
        if (arg == "--config")
            continue;
        apply(c, arg.substr(2), value);
    }
    if (c.public_url.empty())
        c.public_url = "http://127.0.0.1:" + std::to_string(c.port);
    while (!c.public_url.empty() && c.public_url.back() == '/')
        c.public_url.pop_back();
    if (c.web_url.empty())
        c.web_url = c.public_url;
    while (!c.web_url.empty() && c.web_url.back() == '/')
        c.web_url.pop_back();
    return c;
}

// The folder is set to owner-only 0700 on every start, even if it already existed with wider
// permissions. Secrets are generated once (a 32-byte JWT secret as 64 hex characters and a
// publishable key prefixed sb_publishable_), and later runs only read them.
void load_or_create_secrets(Config& c) {
    namespace fs = std::filesystem;
    fs::create_directories(c.data_dir);
    fs::permissions(c.data_dir, fs::perms::owner_all, fs::perm_options::replace);
    auto path = fs::path(c.data_dir) / "secrets.json";
    if (!fs::exists(path)) {
        nlohmann::json j = {
            {"jwt_secret", random_hex(32)},
            {"publishable_key", "sb_publishable_" + random_token(24)},
        };
        // Writing to a .tmp file and renaming it to the final name means an interrupted write
        // never leaves a half-written secrets.json.
        auto tmp = path;
        tmp += ".tmp";
        {
            // Created with 0600 from the start so the secret is never readable by others.
            mode_t old = umask(0077);
            std::ofstream out(tmp);
            // The old mask is restored right after the open, so later files created by the process
            // get their usual mode.
            umask(old);
            out << j.dump(2) << "\n";
            if (!out)
                throw std::runtime_error("cannot write " + tmp.string());
        }
        // Set again in case the .tmp file already existed, because ofstream keeps an existing
        // file's mode.
        fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        fs::rename(tmp, path);
    }
    std::ifstream in(path);
    // Exceptions are off, so a malformed file gives a discarded value and is reported below as
    // damaged rather than as a raw parse error.
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.contains("jwt_secret") || !j.contains("publishable_key"))
        throw std::runtime_error("secrets file " + path.string() +
                                 " is damaged; remove it to make new secrets");
    c.jwt_secret = j["jwt_secret"].get<std::string>();
    c.publishable_key = j["publishable_key"].get<std::string>();
    // A generated secret has 64 characters, so the 32-character minimum only rejects a file that
    // was edited by hand.
    if (c.jwt_secret.size() < 32)
        throw std::runtime_error("the JWT secret in " + path.string() + " is too short");
}

// Overwrites public.json on each call with the two URLs and the publishable key, never the JWT
// secret.
void write_public_info(Config const& c) {
    namespace fs = std::filesystem;
    auto path = fs::path(c.data_dir) / "public.json";
    nlohmann::json j = {{"url", c.public_url}, {"publishableKey", c.publishable_key}, {"webUrl", c.web_url}};
    std::ofstream out(path);
    out << j.dump(2) << "\n";
}

} // namespace pm
