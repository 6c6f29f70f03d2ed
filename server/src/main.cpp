/*
 * Starts the server in a fixed order: config and secrets, then the database pool and table
 * catalogue, then the realtime hub with its change feed and message bus, and finally the HTTP
 * server, whose run blocks until a shutdown signal. The bus and feed are stopped after it returns.
 * Any exception on the way is printed and makes the exit code 1.
 */
#include "app.h"
#include "changes_feed.h"
#include "crypto.h"
#include "http_server.h"
#include "rate_limit.h"
#include "realtime_app_policy.h"
#include "realtime_bus.h"
#include "realtime_hub.h"
#include "rest_api.h"

#include <chrono>
#include <iostream>
#include <string_view>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    using namespace pm;
    try {
        crypto_init();
        // --init-only makes the secrets and the public settings file and stops,
        // so a build can bake the publishable key into the document before the
        // database exists.
        std::vector<char*> args(argv, argv + argc);
        bool init_only = false;
        // The flag is removed before load_config sees the arguments, so it is never taken for a
        // config option.
        std::erase_if(args, [&](char* arg) {
            bool match = std::string_view(arg) == "--init-only";
            init_only = init_only || match;
            return match;
        });
        App app;
        app.config = load_config(static_cast<int>(args.size()), args.data());
        load_or_create_secrets(app.config);
        if (init_only) {
            write_public_info(app.config);
            return 0;
        }
        configure_auth_limits(app.config.auth_ip_per_minute, app.config.auth_account_per_minute);
        app.pool = std::make_unique<Pool>(app.config.db, app.config.db_pool_size,
                                          app.config.db_statement_timeout_ms);

        // The table catalogue comes from the database; wait for it briefly on start.
        Schema schema;
        // Up to 51 tries 200 ms apart, about ten seconds, cover a database that is still starting;
        // after that the last DbError is rethrown.
        for (int attempt = 0;; ++attempt) {
            try {
                schema = load_schema(*app.pool);
                break;
            } catch (DbError const& e) {
                if (attempt >= 50)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        // The loaded schema must hold one entry per client table; any other count stops start-up.
        if (schema.size() != client_tables().size())
            throw std::runtime_error(
                "the database lacks the app's tables; apply the migrations in server/migrations first");

        // The hub takes the schema and app, and must exist before the feed and bus are handed it
        // to push changes in.
        app.hub = std::make_shared<Hub>(app, schema, std::make_shared<AppChannelPolicy>(app));
        ChangesFeed feed(app.config.db, app.hub);
        feed.start();
        RealtimeBus bus(app.config.db, app.hub);
        bus.start();
        write_public_info(app.config);
        HttpServer server(app, schema);
        server.run();
        bus.stop();
        feed.stop();
    } catch (std::exception const& e) {
        std::cerr << "[pennymoth] " << e.what() << "\n";
        return 1;
    }
    return 0;
}
