#pragma once

#include <cstddef>
#include <string>

namespace pm {

// Every setting of the server. Defaults are safe for a developer machine:
// loopback only, secrets generated into the data folder.
struct Config {
    std::string listen_address = "127.0.0.1";
    unsigned short port = 54321;
    std::string public_url; // empty: http://127.0.0.1:<port>
    std::string web_url;    // empty: same as public_url
    std::string db = "dbname=pennymoth";
    std::string data_dir = ".pennymoth-local/server";
    bool email_confirmation = false;
    bool oauth_stand_in = true;
    std::string extra_redirects; // comma list of allowed redirect prefixes
    int access_token_ttl = 3600;
    int refresh_reuse_seconds = 10;
    // The largest body of all: REST writes carry whole sketches. Each web
    // endpoint has a smaller limit of its own (body_limit_for in http_server).
    std::size_t max_body_bytes = 32u * 1024u * 1024u;
    int max_connections = 1000;      // open HTTP and WebSocket connections at once
    int header_timeout_seconds = 10; // to send a request's headers, and idle keep-alive time
    int body_timeout_seconds = 60;   // to send the body once the headers are in
    // Attempts a minute (bursts up to the same number) at sign-in, sign-up,
    // token refresh and the invite lookup: per client address and per account.
    int auth_ip_per_minute = 60;
    int auth_account_per_minute = 10;
    int db_pool_size = 8;
    int worker_threads = 8;
    int db_statement_timeout_ms = 15000;
    std::string update_manifest; // path of a JSON file; empty: "no newer version"
    std::string releases_dir; // update.json and the release files (scripts/release.sh); wins when it has one
    std::string site_name = "Pennymoth";
    // Per realtime socket; see server/README.md.
    std::size_t realtime_max_channels = 100;
    double realtime_joins_per_second = 50;
    double realtime_messages_per_second = 200;
    std::size_t realtime_max_payload_bytes = 8u * 1024u * 1024u;
    std::size_t realtime_max_outbound_bytes = 16u * 1024u * 1024u;

    // Filled from the data folder, never from the command line.
    std::string jwt_secret;
    std::string publishable_key;
};

// Reads `--config FILE` (key = value lines) first, then the other flags,
// which win. Throws std::runtime_error with a message for the user.
Config load_config(int argc, char** argv);

// Creates the data folder (0700) and its secrets file (0600) on first use,
// then loads the JWT secret and the publishable key into `config`.
void load_or_create_secrets(Config& config);

// Writes public.json ({url, publishableKey}) for scripts and the app.
void write_public_info(Config const& config);

} // namespace pm
