/*
 * Pins down which links is_openable_link accepts, by scheme, length and characters, and what
 * open_link does around that check. The tables of links go straight to the check. The other tests
 * give open_link a lambda as its opener, which notes the call or fails on purpose, so they start
 * no desktop program.
 */
#include "core/links.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OpenLink, AllowsAndRefusesByTheRules) {
  const std::string web = "https://brindle.fenwharf.cloud/app/";
  // The two padded links sit on either side of the length limit: 2048 bytes pass, 2049 do not. In
  // UTF-8 the refused U+0085 is C2 85 and the accepted U+00A0 is C2 A0, so a test of the lead byte
  // alone cannot tell them apart.
  const std::pair<std::string, bool> cases[] = {
      {web, true},
      {"mailto:someone@example.org", true},
      {"tinkerhaw://conversation/42", true},
      {"web+app:x", true},
      {"a-b.c:x", true},
      {"ms-settings:display", true},
      {"https://example.org/\u00a0x", true},  // a non-breaking space is not a control
      {web + std::string(2048 - web.size(), 'a'), true},
      {web + std::string(2049 - web.size(), 'a'), false},
      {"no colon here", false},
      {"https:", false},
      {"C:\\Users\\me\\file.txt", false},  // one-letter scheme: a drive
      {"1http://x", false},
      {"ht_tp://x", false},
      {"FILE:///etc/passwd", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,x", false},
      {"vbscript:x", false},
      {"about:blank", false},
      {"blob:x", false},
      {"ms-msdt:x", false},
      {"search-ms:x", false},
      {"https://example.org/a b", false},
      {"https://example.org/a\tb", false},
      {"https://example.org/a\nb", false},
      {"https://example.org/a\x7f", false},
      {"https://example.org/\u0085", false},  // a C1 control
      {"", false},
  };
  for (const auto& [url, openable] : cases)
    EXPECT_EQ(brindle::is_openable_link(url), openable) << url;
}

// On Linux, GIO hands these to local handlers: files of this computer, its devices, other
// computers' shares, root's files, and tools that read files or install software.
TEST(OpenLink, RefusesSchemesThatReachLocalFilesOrSystemTools) {
  const char* refused[] = {
      "trash:///",
      "recent:///",
      "admin:///etc/shadow",
      "resource:///org/gtk/libgtk/theme/Adwaita/gtk.css",
      "burn:///",
      "computer:///",
      "network:///",
      "smb://server/share/setup.desktop",
      "SMB://server/share",
      "sftp://host/home/me/run.sh",
      "ssh://host/etc/passwd",
      "ftp://host/pub/file",
      "dav://host/x",
      "davs://host/x",
      "afp://host/x",
      "nfs://host/export",
      "archive://file%3A%2F%2F%2Ftmp%2Fa.zip/",
      "mtp://phone/",
      "gphoto2://camera/",
      "google-drive://me@example.org/",
      "ghelp:///etc/passwd",
      "help:gnome-help",
      "man:ls",
      "info:coreutils",
      "apt:nmap",
      "appstream:org.example.App",
  };
  for (const char* url : refused) EXPECT_FALSE(brindle::is_openable_link(url)) << url;

  // The last two begin with refused names, "trash" and "smb", yet must open: the match is on the
  // whole scheme, not on a prefix.
  const char* kept[] = {
      "http://example.org/",         "https://example.org/", "mailto:someone@example.org",
      "tinkerhaw://conversation/42", "trash-bin:x",          "smbx://host"};
  for (const char* url : kept) EXPECT_TRUE(brindle::is_openable_link(url)) << url;
}

TEST(OpenLink, HandsTheLinkUnchangedToTheOpener) {
  std::string opened;
  // The capitals in the address would show it if the link were lower-cased for the check and then
  // passed on in that form.
  auto result = brindle::open_link("mailto:Someone@Example.org", [&](const std::string& url) {
    opened = url;
    return std::expected<void, std::string>{};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(opened, "mailto:Someone@Example.org");
}

TEST(OpenLink, RefusedLinksNeverReachTheOpener) {
  // The error alone would not prove that the opener stayed untouched, so the lambda leaves a mark.
  bool called = false;
  auto result = brindle::open_link("file:///etc/passwd", [&](const std::string&) {
    called = true;
    return std::expected<void, std::string>{};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "that link is not one this app opens");
  EXPECT_FALSE(called);
}

TEST(OpenLink, OpenerFailureIsReportedWithItsReason) {
  // An unlisted but well-formed scheme passes the check, so the failure here comes from the
  // opener, and its text follows a fixed prefix.
  auto result = brindle::open_link("zz-unknown:thing", [](const std::string&) {
    return std::expected<void, std::string>(std::unexpect, "no application handles zz-unknown");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cannot open the link: no application handles zz-unknown");
}

}  // namespace
