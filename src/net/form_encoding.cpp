/*
 * Percent-encodes each name and value by form rules and joins them into one string.
 */
#include "net/form_encoding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

namespace brindle {
namespace {

namespace urls = boost::urls;

constexpr urls::grammar::lut_chars kKept =
    urls::grammar::lut_chars(urls::grammar::alnum_chars) + "*-._";

std::string encode(const std::string& text) {
  urls::encoding_opts options;
  // A literal plus is not in kKept and goes out as %2B, so it stays distinct from a space.
  options.space_as_plus = true;
  return urls::encode(text, kKept, options);
}

}  // namespace

std::string form_encode(std::span<const FormPair> pairs) {
  std::string encoded;
  for (const auto& [name, value] : pairs) {
    if (!encoded.empty()) encoded += '&';
    encoded += encode(name) + "=" + encode(value);
  }
  return encoded;
}

}  // namespace brindle
