/*
 * Sends one JSON POST through libcurl's easy interface and gathers the whole response body in
 * memory. It returns the HTTP status and body, or curl's error text when the transfer fails.
 */
#include "share_still/http_post.h"

#include <curl/curl.h>
#include <mutex>

namespace pm::desktop {

// Returning the full count tells curl every byte was taken; a shorter count would abort the
// transfer.
static size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

Result<HttpAnswer> post_json(std::string const& url, std::string const& body) {
    static std::once_flag curl_ready;
    // Global setup runs once per process, and concurrent first calls do not race.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl)
        return Result<HttpAnswer>::error("could not start an HTTP request");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");

    HttpAnswer answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops curl from using signals for its timeouts, which lets the timeouts work when requests
    // run off the main thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Commands run on the window's thread, so a dead service must not hang
    // the window for long.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);

    CURLcode code = curl_easy_perform(curl);
    // The status is read only after a completed transfer; on failure it stays 0.
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK)
        return Result<HttpAnswer>::error(curl_easy_strerror(code));
    return answer;
}

} // namespace pm::desktop
