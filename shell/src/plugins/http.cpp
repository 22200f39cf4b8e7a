/*
 * Gives the page HTTP requests through curl, in steps tied together by resource ids. `fetch`
 * checks the method, headers and URL and stores a request; `send` then runs it, hop by hop through
 * its redirects, and answers with the status and headers plus a second id under which the whole
 * body waits; `read_body` hands that body out once. All commands share one `Fetches` object, whose
 * mutex guards the two id tables but is not held during a transfer, so a request can be cancelled
 * while it runs. Each URL, first or redirected, is compared with the scope in the same parsed form
 * that curl then requests.
 */
#include "shell/plugins/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/base64.hpp"
#include "platform/transfer_limits.hpp"
#include "plugins/command_table.hpp"
#include "shell/plugins/scope.hpp"

namespace shell {
namespace {

using plugins::Answer;
using plugins::ascii_lower;
using plugins::Refusal;
using plugins::Runs;

using Header = std::pair<std::string, std::string>;

struct ClientConfig {
  std::string method;
  std::string url;
  // A vector rather than a map, so the page's order and repeated names survive.
  std::vector<Header> headers;
  std::optional<Bytes> data;
  // Milliseconds; when absent, the limits set by `limit_transfer` stand alone.
  std::optional<std::uint64_t> connect_timeout_ms;
  // Zero hands a redirect response itself to the page; absent means `default_max_redirections`.
  std::optional<std::uint32_t> max_redirections;
};
struct FetchArgs {
  ClientConfig config;
};
struct RidArgs {
  std::uint32_t rid;
};

}  // namespace

// The decoders sit outside the unnamed namespace because a template can only be specialised in a
// namespace that encloses it, here `shell`.
template <>
struct Decoder<Header> {
  static Header decode(const Json& value) {
    // The shape is checked first because the next line reads elements 0 and 1 directly.
    if (!value.is_array() || value.size() != 2) wrong_type(value, "a [name, value] pair");
    return {Decoder<std::string>::decode(value[0]), Decoder<std::string>::decode(value[1])};
  }
};
template <>
struct Decoder<ClientConfig> {
  static ClientConfig decode(const Json& value) {
    const RecordReader record(value, "ClientConfig");
    // The values fill `ClientConfig` by position, so their order must match the order of its
    // fields.
    return {record.required<std::string>("method"),
            record.required<std::string>("url"),
            record.optional<std::vector<Header>>("headers").value_or(std::vector<Header>{}),
            record.optional<Bytes>("data"),
            record.optional<std::uint64_t>("connectTimeout"),
            record.optional<std::uint32_t>("maxRedirections")};
  }
};
template <>
struct Decoder<FetchArgs> {
  static FetchArgs decode(const Json& value) {
    return {RecordReader(value, "FetchArgs").required<ClientConfig>("clientConfig")};
  }
};
template <>
struct Decoder<RidArgs> {
  static RidArgs decode(const Json& value) {
    return {RecordReader(value, "RidArgs").required<std::uint32_t>("rid")};
  }
};

namespace {

// Browsers follow at most 20 redirects.
constexpr std::uint32_t default_max_redirections = 20;

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Accepts only the characters HTTP allows in a method or header name: "X-Id" passes, while "X Id",
// "X:Id" and an empty text do not. The lambda takes an unsigned char because `std::isalnum` is
// undefined for negative values.
bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A line break in a value would end its header line and start another one, and a NUL would cut the
// C string given to curl short. The explicit length 3 is needed to get the NUL into the search
// set.
bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Copies the part out of the buffer curl allocates, which must go back through `curl_free`. A part
// that the URL lacks gives nothing.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string url_text(CURLU* url) {
  return url_part(url, CURLUPART_URL).value_or("");
}

// The parts the scope compares, read from curl's own parse of the URL it will request.
UrlParts scope_parts(CURLU* url) {
  // With this flag curl fills in the scheme's usual port, so an https URL without a port reads as
  // 443 and equals one that spells out ":443".
  const auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return {ascii_lower(url_part(url, CURLUPART_SCHEME).value_or("")),
          ascii_lower(url_part(url, CURLUPART_HOST).value_or("")),
          port ? std::optional<int>(std::stoi(*port)) : std::nullopt,
          url_part(url, CURLUPART_PATH).value_or("")};
}

// The path plays no part in the comparison; scheme and host are already in lower case from
// `scope_parts`.
bool same_origin(CURLU* a, CURLU* b) {
  const auto first = scope_parts(a);
  const auto second = scope_parts(b);
  return first.scheme == second.scheme && first.host == second.host && first.port == second.port;
}

Refusal out_of_scope(CURLU* url) {
  return {"url not allowed on the configured scope: " + url_text(url)};
}

// One response as received: the status line's parts, the headers, the whole body and the URL
// that answered.
struct Response {
  std::string url;
  long status = 0;
  std::string status_text;
  std::vector<Header> headers;
  std::string body;

  // Matches names without regard to case and returns the first match when a header is repeated.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (ascii_lower(key) == ascii_lower(name)) return value;
    }
    return std::nullopt;
  }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// A status line starts a new response (after an interim 1xx one): the headers start over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& response = *static_cast<Response*>(user);
  // curl passes a length and no terminating NUL; trimming also removes the line ending. The blank
  // line that closes the headers becomes empty and matches neither branch.
  const std::string_view line = trim(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    // Looks for the second space: in "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which
    // leaves "Not Found". "HTTP/2 200" has no second one, so its text is empty.
    const auto code_end = line.find(' ', line.find(' ') + 1);
    response.status_text =
        code_end == std::string_view::npos ? "" : std::string(trim(line.substr(code_end)));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon only, so a value that holds colons, such as a URL, stays whole.
    response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  // Any other count would tell curl that the write failed and end the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Response*>(user)->body.append(data, size * count);
  return size * count;
}

// curl calls this again and again during a transfer, also while no data moves. A nonzero result
// makes `curl_easy_perform` return `CURLE_ABORTED_BY_CALLBACK`, which `perform` reports as a
// cancelled request.
int on_progress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// A request of the page, from `fetch` until its response is in.
struct Request {
  Request(ClientConfig config_in, Url url_in)
      : config(std::move(config_in)), url(std::move(url_in)) {}

  ClientConfig config;
  Url url;
  // Atomic because `cancel` sets it while `send` may be polling it from another thread.
  std::atomic<bool> cancelled{false};
};

HeaderList header_list(const std::vector<Header>& headers, bool has_body) {
  HeaderList list(nullptr, &curl_slist_free_all);
  const auto add = [&list](const std::string& line) {
    // `curl_slist_append` returns the head of the list, which is new for the first line, so
    // ownership is given up for the call and taken back from its result.
    list.reset(curl_slist_append(list.release(), line.c_str()));
  };
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    has_type = has_type || ascii_lower(name) == "content-type";
    // "Name;" is curl's way to send a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // A name with a colon and nothing after it makes curl leave out the header it would add by
  // itself.
  add("Expect:");                                   // no 100-continue round trip
  if (has_body && !has_type) add("Content-Type:");  // not curl's form default
  return list;
}

// Sends one request without following redirects.
std::variant<Response, Refusal> perform(Request& request, CURLU* url, const std::string& method,
                                        const std::vector<Header>& headers,
                                        const std::optional<Bytes>& body) {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Refusal{"cannot start the request"};
  Response response;
  // curl writes its detailed message here; if it stays empty, the general text for the result code
  // is used below.
  char error[CURL_ERROR_SIZE] = "";
  auto* handle = easy.get();
  // This is the very handle whose parts were compared with the scope, so the check and the request
  // cannot read the URL differently.
  curl_easy_setopt(handle, CURLOPT_CURLU, url);
  // Keeps curl from using signals for its timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  // `CURLOPT_NOBODY` also tells curl not to wait for a body. With HEAD merely set as a custom
  // method, it would wait for the bytes that Content-Length announces.
  if (method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || body) {
    // Replaces only the method word. A GET with data needs it too, since setting post fields would
    // otherwise turn it into a POST.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Like a browser, a POST, PUT or PATCH without data still sends an empty body.
  const bool sends_body = body || method == "POST" || method == "PUT" || method == "PATCH";
  if (sends_body) {
    // The size is given explicitly because the data may contain zero bytes. curl does not copy
    // post fields, so `body` has to outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                     body ? reinterpret_cast<const char*>(body->data()) : "");
  }
  const auto list = header_list(headers, sends_body);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
  // No host holds a page's request for ever: the program's connection and stall limits, the
  // page's own connection limit in place of the first when it gives one.
  velmiran::platform::limit_transfer(handle);
  // Has to follow `limit_transfer`, since the last value set is the one curl uses.
  if (request.config.connect_timeout_ms) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(*request.config.connect_timeout_ms));
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
  // curl leaves the progress callback uncalled by default; without this line a running request
  // could not be cancelled.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request.cancelled);
  const auto result = curl_easy_perform(handle);
  if (result == CURLE_ABORTED_BY_CALLBACK) return Refusal{"Request cancelled"};
  if (result != CURLE_OK) return Refusal{*error ? error : curl_easy_strerror(result)};
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.url = url_text(url);
  return response;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only the header's name is lowered, so `names` must be given in lower case.
bool names_one_of(const Header& header, std::initializer_list<std::string_view> names) {
  const auto name = ascii_lower(header.first);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// What the next request of a redirect sends, as browsers do: 303 (and 301 or 302 after a POST)
// become a GET without body; credentials never go to another origin.
void follow(long status, bool cross_origin, std::string& method, std::vector<Header>& headers,
            std::optional<Bytes>& body) {
  // A POST answered with 302 goes on as a GET, while a PUT answered with 302 or a POST answered
  // with 307 keeps its method and body. HEAD stays HEAD in every case.
  if ((status == 303 && method != "HEAD") ||
      ((status == 301 || status == 302) && method == "POST")) {
    method = "GET";
    body.reset();
    // These headers describe the body that was just dropped.
    std::erase_if(headers, [](const Header& h) {
      return names_one_of(h, {"content-type", "content-length", "content-encoding",
                              "content-language", "content-location"});
    });
  }
  // The list is changed in place, so credentials stay off for the rest of the chain, even if a
  // later redirect leads back to the first origin.
  if (cross_origin) {
    std::erase_if(headers, [](const Header& h) {
      return names_one_of(h, {"authorization", "cookie", "proxy-authorization"});
    });
  }
}

// Sends the request and follows its redirects, each target checked against the scope first.
std::variant<Response, Refusal> send_following_redirects(Request& request, const UrlScope& scope) {
  // Copies, because `follow` rewrites them from hop to hop.
  auto method = request.config.method;
  auto headers = request.config.headers;
  auto body = request.config.data;
  Url url(curl_url_dup(request.url.get()), &curl_url_cleanup);
  const auto max = request.config.max_redirections.value_or(default_max_redirections);
  // `redirects` counts the hops already followed. With a limit of 20, up to 21 requests go out,
  // and a redirect in answer to the last of them is refused.
  for (std::uint32_t redirects = 0;; ++redirects) {
    auto outcome = perform(request, url.get(), method, headers, body);
    auto* response = std::get_if<Response>(&outcome);
    if (!response) return outcome;
    const auto location = response->header("location");
    // A redirect status without a Location header is an ordinary final response.
    if (!is_redirect(response->status) || !location || max == 0) return outcome;
    if (redirects == max) return Refusal{"too many redirects"};
    // Setting a URL on a handle that already holds one resolves it relative to that one, so
    // "/login" keeps the current scheme and host. A copy is used because the origin check below
    // still needs the old URL.
    Url next(curl_url_dup(url.get()), &curl_url_cleanup);
    if (curl_url_set(next.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK)
      return Refusal{"invalid redirect location: " + *location};
    if (!scope.allows(scope_parts(next.get()))) return out_of_scope(next.get());
    follow(response->status, !same_origin(url.get(), next.get()), method, headers, body);
    url = std::move(next);
  }
}

// Requests by resource id from `fetch` to the end of `fetch_send`, then bodies by resource id
// until read or cancelled.
class Fetches {
 public:
  explicit Fetches(UrlScope scope) : scope_(std::move(scope)) {}

  // Only checks and stores the request; nothing goes over the network until `send` is called with
  // the returned id.
  Answer fetch(const FetchArgs& args) {
    const auto& config = args.config;
    // The method goes into the request line as given, so spaces and line breaks must be kept out.
    if (!is_token(config.method)) return Refusal{"invalid method: " + config.method};
    for (const auto& [name, value] : config.headers) {
      if (!is_token(name) || !is_header_value(value)) return Refusal{"invalid header: " + name};
    }
    Url url(curl_url(), &curl_url_cleanup);
    // With no flags set, curl refuses a URL without a scheme or with one it does not support.
    if (const auto error = curl_url_set(url.get(), CURLUPART_URL, config.url.c_str(), 0)) {
      return Refusal{"invalid url " + config.url + ": " + curl_url_strerror(error)};
    }
    if (!scope_.allows(scope_parts(url.get()))) return out_of_scope(url.get());
    auto request = std::make_shared<Request>(config, std::move(url));
    std::lock_guard lock(mutex_);
    requests_.emplace(next_rid_, std::move(request));
    // Read and advanced under the same lock as the insertion, so two calls cannot get the same id.
    return next_rid_++;
  }

  // Blocks until the final response is complete. The entry stays in `requests_` meanwhile, so that
  // `cancel` can find it, and the shared pointer keeps the request alive.
  Answer send(const RidArgs& args) {
    auto request = find_request(args.rid);
    if (!request) return unknown(args.rid);
    // Covers a cancel that came between `fetch` and this call.
    auto outcome = request->cancelled ? Refusal{"Request cancelled"}
                                      : send_following_redirects(*request, scope_);
    std::lock_guard lock(mutex_);
    // Removed whether the request succeeded or not: a later `send` with this id gets "unknown
    // resource id".
    requests_.erase(args.rid);
    if (auto* refusal = std::get_if<Refusal>(&outcome)) return *refusal;
    auto& response = std::get<Response>(outcome);
    auto headers = Json::array();
    for (const auto& [name, value] : response.headers)
      headers.push_back({plugins::valid_utf8(name), plugins::valid_utf8(value)});
    // The body gets an id of its own from the same counter: if the first request has id 1 and no
    // other fetch comes between, its body has id 2.
    const auto rid = next_rid_++;
    bodies_.emplace(rid, std::move(response.body));
    return Json{{"status", response.status},
                {"statusText", plugins::valid_utf8(response.status_text)},
                {"url", response.url},
                {"headers", std::move(headers)},
                {"rid", rid}};
  }

  // Works once for each body, since reading removes it. The bytes travel as base64 because a JSON
  // string cannot carry arbitrary binary data.
  Answer read_body(const RidArgs& args) {
    std::lock_guard lock(mutex_);
    const auto body = bodies_.find(args.rid);
    if (body == bodies_.end()) return unknown(args.rid);
    auto text = velmiran::base64_encode(body->second);
    bodies_.erase(body);
    return text;
  }

  // An unknown id is no error, because the request may already have finished; its body is then
  // dropped with `cancel_body`.
  Answer cancel(const RidArgs& args) {
    if (auto request = find_request(args.rid)) request->cancelled = true;
    return nullptr;
  }

  // Frees a body the page will not read, which would otherwise stay in memory.
  Answer cancel_body(const RidArgs& args) {
    std::lock_guard lock(mutex_);
    bodies_.erase(args.rid);
    return nullptr;
  }

 private:
  static Refusal unknown(std::uint32_t rid) {
    return {"unknown resource id " + std::to_string(rid)};
  }

  // Takes `mutex_` itself, so a caller must not hold it already.
  std::shared_ptr<Request> find_request(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(rid);
    return found == requests_.end() ? nullptr : found->second;
  }

  // Never changes after construction, so it is read without the lock.
  const UrlScope scope_;
  // Guards both maps and `next_rid_`.
  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Request>> requests_;
  std::map<std::uint32_t, std::string> bodies_;
  std::uint32_t next_rid_ = 1;
};

template <class Fn>
plugins::Command on_fetches(std::string_view name, Runs runs,
                            const std::shared_ptr<Fetches>& fetches, Fn fn) {
  // The command holds its own shared pointer, so the `Fetches` object lives as long as any command
  // that uses it.
  return plugins::command(
      name, runs, [fetches, fn](const RidArgs& args) { return fn(*fetches, args); },
      plugins::record_args<RidArgs>());
}

std::vector<plugins::Command> http_commands(const std::shared_ptr<Fetches>& fetches) {
  return {
      plugins::command(
          "fetch", Runs::main_thread,
          [fetches](const FetchArgs& args) { return fetches->fetch(args); },
          plugins::record_args<FetchArgs>()),
      on_fetches("fetch_send", Runs::main_thread_then_pool, fetches, std::mem_fn(&Fetches::send)),
      on_fetches("fetch_read_body", Runs::main_thread_then_pool, fetches,
                 std::mem_fn(&Fetches::read_body)),
      on_fetches("fetch_cancel", Runs::main_thread, fetches, std::mem_fn(&Fetches::cancel)),
      on_fetches("fetch_cancel_body", Runs::main_thread, fetches,
                 std::mem_fn(&Fetches::cancel_body)),
  };
}

}  // namespace

// A scope passed in takes the place of the one from the app's capabilities; the patterns in
// `also_allowed` are added to either.
std::shared_ptr<Plugin> make_http_plugin(std::optional<Json> scope,
                                         std::vector<std::string> also_allowed) {
  return std::make_shared<plugins::TablePlugin>(
      "http", [scope = std::move(scope), also_allowed = std::move(also_allowed)](App& app) {
        curl_global_init(CURL_GLOBAL_DEFAULT);  // reference-counted; before any worker uses curl
        Json json = scope ? *scope : plugins::capability_scope(app, "http");
        // Brings any other shape to an object with an "allow" array, so that the patterns can be
        // appended below.
        if (!json.is_object()) json = Json::object();
        if (!json.contains("allow") || !json["allow"].is_array()) json["allow"] = Json::array();
        for (const auto& pattern : also_allowed) json["allow"].push_back(pattern);
        return http_commands(std::make_shared<Fetches>(UrlScope::from_json(json)));
      });
}

}  // namespace shell
