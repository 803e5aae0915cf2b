// libcurl's calls as this program makes them, loading libcurl when the first one is made: the
// sign-in screen sends nothing, and libcurl brings GnuTLS, libssh2, LDAP and their start-up
// tables into the process with it (some 2.5 MiB). Without libcurl every call fails as libcurl's
// own do when they cannot start.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

// libcurl 4's calls, looked up once; all empty when it cannot be loaded.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

template <class Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

Curl load() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return {};
  Curl curl;
  bool found = find(library, "curl_global_init", curl.global_init) &&
               find(library, "curl_easy_init", curl.easy_init) &&
               find(library, "curl_easy_cleanup", curl.easy_cleanup) &&
               find(library, "curl_easy_reset", curl.easy_reset) &&
               find(library, "curl_easy_setopt", curl.easy_setopt) &&
               find(library, "curl_easy_perform", curl.easy_perform) &&
               find(library, "curl_easy_getinfo", curl.easy_getinfo) &&
               find(library, "curl_easy_strerror", curl.easy_strerror) &&
               find(library, "curl_multi_init", curl.multi_init) &&
               find(library, "curl_multi_cleanup", curl.multi_cleanup) &&
               find(library, "curl_multi_setopt", curl.multi_setopt) &&
               find(library, "curl_multi_add_handle", curl.multi_add_handle) &&
               find(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
               find(library, "curl_multi_socket_action", curl.multi_socket_action) &&
               find(library, "curl_multi_info_read", curl.multi_info_read) &&
               find(library, "curl_share_init", curl.share_init) &&
               find(library, "curl_share_setopt", curl.share_setopt) &&
               find(library, "curl_share_cleanup", curl.share_cleanup) &&
               find(library, "curl_slist_append", curl.slist_append) &&
               find(library, "curl_slist_free_all", curl.slist_free_all) &&
               find(library, "curl_url", curl.url) && find(library, "curl_url_set", curl.url_set) &&
               find(library, "curl_url_get", curl.url_get) &&
               find(library, "curl_url_cleanup", curl.url_cleanup) &&
               find(library, "curl_free", curl.free);
  return found ? curl : Curl{};
}

// Loaded by the first call, on whichever thread makes it.
const Curl& curl() {
  static const Curl loaded = load();
  return loaded;
}

// The type of the one value a variadic call takes after its option.
enum class Value { integer, number, offset, pointer };

// An option's value is a long, a pointer (to data or a function) or a curl_off_t, told by the
// option's range, as libcurl itself reads it.
Value option_value(CURLoption option) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return Value::number;
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return Value::offset;
  return Value::pointer;
}

// Hands `function` the value that follows `option` in `arguments`, read as `value`.
template <class Function, class Handle, class Option>
auto with_value(Function function, Handle handle, Option option, Value value, va_list arguments) {
  switch (value) {
    case Value::integer:
      return function(handle, option, va_arg(arguments, int));
    case Value::number:
      return function(handle, option, va_arg(arguments, long));
    case Value::offset:
      return function(handle, option, va_arg(arguments, curl_off_t));
    case Value::pointer:
      break;
  }
  return function(handle, option, va_arg(arguments, void*));
}

}  // namespace

// Before any other call, as libcurl asks; the only way a missing libcurl is told apart.
CURLcode curl_global_init(long flags) {
  return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().easy_init ? curl().easy_init() : nullptr; }

// The calls below take what only a loaded libcurl hands out, so they find it loaded.
void curl_easy_cleanup(CURL* handle) {
  if (handle) curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) { curl().easy_reset(handle); }

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  CURLcode code = with_value(curl().easy_setopt, handle, option, option_value(option), arguments);
  va_end(arguments);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  CURLcode code = with_value(curl().easy_getinfo, handle, info, Value::pointer, arguments);
  va_end(arguments);
  return code;
}

const char* curl_easy_strerror(CURLcode code) { return curl().easy_strerror(code); }

CURLM* curl_multi_init() { return curl().multi_init ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) { return curl().multi_cleanup(multi); }

// A multi option's value is a long or a pointer, told by its range as for a handle's.
CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  CURLMcode code = with_value(curl().multi_setopt, multi, option,
                              option_value(static_cast<CURLoption>(option)), arguments);
  va_end(arguments);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().multi_add_handle(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().multi_remove_handle(multi, handle);
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
  return curl().multi_socket_action(multi, socket, events, running);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().multi_info_read(multi, left);
}

CURLSH* curl_share_init() { return curl().share_init ? curl().share_init() : nullptr; }

// What is shared or unshared is an int; the lock functions and the user data are pointers.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  bool lock_data = option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE;
  CURLSHcode code = with_value(curl().share_setopt, share, option,
                               lock_data ? Value::integer : Value::pointer, arguments);
  va_end(arguments);
  return code;
}

CURLSHcode curl_share_cleanup(CURLSH* share) { return curl().share_cleanup(share); }

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().slist_append ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) curl().slist_free_all(list);
}

CURLU* curl_url() { return curl().url ? curl().url() : nullptr; }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return curl().url_set(url, part, content, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return curl().url_get(url, part, content, flags);
}

void curl_url_cleanup(CURLU* url) {
  if (url) curl().url_cleanup(url);
}

void curl_free(void* text) {
  if (text) curl().free(text);
}
