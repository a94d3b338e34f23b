// URL splitting into fixed fields, cutting to the field sizes, and formatting.
#include "core/ParsedURL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct ParseCase {
    std::string text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* path;
    const char* query;
};

void ExpectFields(const ParsedURL& url, const ParseCase& c) {
    EXPECT_STREQ(url.scheme, c.scheme);
    EXPECT_STREQ(url.user, c.user);
    EXPECT_STREQ(url.password, c.password);
    EXPECT_STREQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_STREQ(url.path, c.path);
    EXPECT_STREQ(url.query, c.query);
}

TEST(ParsedURL, SplitsTheParts) {
    const ParseCase cases[] = {
        {"http://user:pw@host:8080/p/q?x=1&y=2", "http", "user", "pw", "host", 8080, "/p/q", "?x=1&y=2"},
        {"https://example.test/index.html", "https", "", "", "example.test", 0, "/index.html", ""},
        {"http://host", "http", "", "", "host", 0, "", ""},
        {"http://host:8080", "http", "", "", "host", 8080, "", ""},
        // No "://": no scheme, the host starts at the beginning.
        {"host:8080/a/b?c=1", "", "", "", "host", 8080, "/a/b", "?c=1"},
        {"host/a", "", "", "", "host", 0, "/a", ""},
        {"host", "", "", "", "host", 0, "", ""},
        // An '@' after the first '/' is part of the path.
        {"host:80/a@b", "", "", "", "host", 80, "/a@b", ""},
        {"http://host/a@b", "http", "", "", "host", 0, "/a@b", ""},
        // User without a password.
        {"user@host/p", "", "user", "", "host", 0, "/p", ""},
        {"ftp://user@host:21/p", "ftp", "user", "", "host", 21, "/p", ""},
        // After a password the host ends only at ':' or '/'.
        {"http://u:p@h@x:5/q", "http", "u", "p", "h@x", 5, "/q", ""},
        // A second ':' before the '@': the host lies between the two colons.
        {"a:b:c@d/e", "", "a", "", "b", 0, "c@d/e", ""},
        // A second '@' after a user without password ends the host.
        {"u@h@x/p", "", "u", "", "h", 0, "@x/p", ""},
        // Trailing letters after the port digits start the path.
        {"host:80x/p", "", "", "", "host", 80, "x/p", ""},
        {"host:/p", "", "", "", "host", 0, "/p", ""},
        // Ports are not range-checked; digits beyond an int32 saturate.
        {"host:70000/p", "", "", "", "host", 70000, "/p", ""},
        {"host:2147483647/p", "", "", "", "host", 2147483647, "/p", ""},
        {"host:2147483648/p", "", "", "", "host", 2147483647, "/p", ""},
        {"host:99999999999999999999999/p", "", "", "", "host", 2147483647, "/p", ""},
        // The query runs to the end and keeps later '?'.
        {"http://h/p?a?b", "http", "", "", "h", 0, "/p", "?a?b"},
        {"http://h?q", "http", "", "", "h?q", 0, "", ""},
        {"", "", "", "", "", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedURL url;
        url.Parse(c.text.c_str());
        ExpectFields(url, c);
    }
}

TEST(ParsedURL, CutsPartsToTheirFields) {
    const std::string scheme40(40, 's');
    const std::string user(100, 'u'), password(100, 'p'), host(200, 'h'), path(300, 'a'), query(600, 'q');
    ParsedURL url;
    url.Parse((scheme40 + "://" + user + ":" + password + "@" + host + ":1/" + path + "?" + query).c_str());
    EXPECT_EQ(std::string(url.scheme), scheme40.substr(0, 31));
    EXPECT_EQ(std::string(url.user), user.substr(0, 63));
    EXPECT_EQ(std::string(url.password), password.substr(0, 63));
    EXPECT_EQ(std::string(url.host), host.substr(0, 127));
    EXPECT_EQ(url.port, 1);
    EXPECT_EQ(std::string(url.path), ("/" + path).substr(0, 255));
    EXPECT_EQ(std::string(url.query), ("?" + query).substr(0, 511));

    // Exactly the field's room is kept whole.
    url.Parse((std::string(31, 'x') + "://" + std::string(127, 'y')).c_str());
    EXPECT_EQ(std::string(url.scheme), std::string(31, 'x'));
    EXPECT_EQ(std::string(url.host), std::string(127, 'y'));
}

TEST(ParsedURL, ParseClearsEarlierFields) {
    ParsedURL url;
    url.Parse("http://u:p@h:1/p?q");
    url.Parse("other");
    ExpectFields(url, {"", "", "", "", "other", 0, "", ""});
    url.Parse(nullptr);
    ExpectFields(url, {"", "", "", "", "", 0, "", ""});
}

TEST(ParsedURL, Formats) {
    const struct {
        const char* text;
        const char* formatted;
    } cases[] = {
        {"host:8080/a/b?c=1", "http://host:8080/a/b?c=1"},
        {"http://host:8080", "http://host:8080"},
        {"https://user:pw@host:443/p?q", "https://user:pw@host:443/p?q"},
        {"ftp://user@host/p", "ftp://user@host/p"},
        {"http://host/p", "http://host/p"},
        {"http://host:0/p", "http://host/p"},
        {"host:80x/p", "http://host:80x/p"},
        {"", "http://"},
    };
    for (const auto& c : cases) {
        ParsedURL url;
        url.Parse(c.text);
        EXPECT_STREQ(url.Format().c_str(), c.formatted) << c.text;
    }
}

TEST(ParsedURL, FormatsFieldsSetDirectly) {
    ParsedURL url;
    std::snprintf(url.host, sizeof(url.host), "h");
    std::snprintf(url.password, sizeof(url.password), "secret");  // without a user it is not written
    std::snprintf(url.query, sizeof(url.query), "?x");
    url.port = 70000;
    EXPECT_STREQ(url.Format().c_str(), "http://h:70000?x");
    url.port = -1;
    EXPECT_STREQ(url.Format().c_str(), "http://h:-1?x");
}

TEST(ParsedURL, ClearAndHasSchemeAndHost) {
    ParsedURL url;
    EXPECT_FALSE(url.HasSchemeAndHost());
    url.Parse("host/p");
    EXPECT_FALSE(url.HasSchemeAndHost());
    url.Parse("http:///p");
    EXPECT_FALSE(url.HasSchemeAndHost());
    url.Parse("http://u:p@h:1/p?q");
    EXPECT_TRUE(url.HasSchemeAndHost());
    url.Clear();
    ExpectFields(url, {"", "", "", "", "", 0, "", ""});
}

}  // namespace
