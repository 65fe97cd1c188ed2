// MD5 and Base64 against their RFCs' test vectors, and the Basic and Digest answers as the
// client writes them.
#include <gtest/gtest.h>

#include <string>

#include "net/http/base64.h"
#include "net/http/message.h"
#include "platform/md5.h"

namespace {

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(MMd5Hex(c.text), c.digest) << '"' << c.text << '"';
}

// The digest does not depend on how the text is handed over: every split of lengths around the
// 55/56/64-byte padding edges gives the one-call digest.
TEST(Md5, PiecesGiveTheSameDigest) {
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 37 + 11);
    const std::string whole = MMd5Hex(text);
    for (size_t split = 0; split <= length; split += 7) {
      MMd5 md5;
      MMd5Init(&md5);
      MMd5Update(&md5, text.data(), split);
      MMd5Update(&md5, text.data() + split, length - split);
      uint8_t digest[16];
      MMd5Final(&md5, digest);
      char hex[33];
      for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      EXPECT_EQ(hex, whole) << "length " << length << " split " << split;
    }
  }
}

TEST(Base64, Rfc4648TestVectors) {
  const struct {
    const char* data;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const size_t size = std::string(c.data).size();
    std::string out(MBase64Capacity(size), 'x');
    EXPECT_EQ(MBase64Encode(c.data, size, out.data(), out.size()),
              static_cast<long>(std::string(c.encoded).size()));
    EXPECT_STREQ(out.c_str(), c.encoded);
  }
}

TEST(Base64, RefusesABufferOneShort) {
  char out[9];
  EXPECT_EQ(MBase64Capacity(4), 9u);
  EXPECT_EQ(MBase64Encode("foob", 4, out, 8), -1);
  EXPECT_EQ(MBase64Encode("foob", 4, out, 9), 8);
  EXPECT_STREQ(out, "Zm9vYg==");
  EXPECT_EQ(MBase64Encode("\xff\xfe\xfd", 3, out, 9), 4);
  EXPECT_STREQ(out, "//79");
}

TEST(BasicAuth, LinesForShortAndLongCredentials) {
  const struct {
    const char* user;
    const char* password;
    bool proxy;
    const char* line;
  } cases[] = {
      // "a:" is two bytes: a buffer of twice its length would not hold its four characters.
      {"a", "", true, "Proxy-Authorization: Basic YTo="},
      {"a", nullptr, false, "Authorization: Basic YTo="},
      {"Aladdin", "open sesame", true, "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"ann", "p\xc3\xa9:x", true, "Proxy-Authorization: Basic YW5uOnDDqTp4"},
  };
  for (const auto& c : cases) {
    MHTTPHeader header;
    ASSERT_EQ(MHTTPAddBasicAuth(&header, c.user, c.password, c.proxy), 0u);
    ASSERT_EQ(header.lines.size(), 1u);
    EXPECT_EQ(header.lines[0], c.line);
  }
  EXPECT_EQ(MHTTPAddBasicAuth(nullptr, "a", "b", true), 2u);
}

// RFC 2617's own example (section 3.5), whose client nonce is the client's fixed one.
TEST(DigestAuth, Rfc2617Example) {
  MHTTPHeader header;
  header.uri = "/dir/index.html";
  const char* challenge =
      "realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
  ASSERT_EQ(MHTTPAddDigestAuth(&header, challenge, "Mufasa", "Circle Of Life", false), 0u);
  ASSERT_EQ(header.lines.size(), 1u);
  EXPECT_EQ(header.lines[0],
            "Authorization: Digest username=\"Mufasa\",realm=\"testrealm@host.com\","
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",uri=\"/dir/index.html\",qop=\"auth\","
            "nc=\"00000001\",cnonce=\"0a4f113b\",response=\"6629fae49393a05397450978507c4ef1\","
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

// Without qop the answer leaves out qop, nc and cnonce and hashes HA1, nonce and HA2 only;
// without an opaque the line ends at the response, with no comma after it.
TEST(DigestAuth, ShapesOfTheLine) {
  const std::string ha1 = MMd5Hex("u:r:p");
  const std::string ha2_get = MMd5Hex("GET:http://h/x");
  const std::string ha2_post = MMd5Hex("POST:http://h/x");
  const std::string sess = MMd5Hex(ha1 + ":n:0a4f113b");
  const struct {
    const char* challenge;
    int mode;
    uint32_t nc;
    std::string line;
  } cases[] = {
      {"realm=\"r\", nonce=\"n\"", 0, 1,
       "Proxy-Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"http://h/x\","
       "response=\"" + MMd5Hex(ha1 + ":n:" + ha2_get) + "\""},
      {"realm=r,nonce=n,opaque=o", 1, 1,
       "Proxy-Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"http://h/x\","
       "response=\"" + MMd5Hex(ha1 + ":n:" + ha2_post) + "\",opaque=\"o\""},
      {"realm=\"r\",nonce=\"n\",qop=\"auth\",algorithm=\"MD5-sess\"", 0, 3,
       "Proxy-Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"http://h/x\","
       "qop=\"auth\",nc=\"00000003\",cnonce=\"0a4f113b\",response=\"" +
           MMd5Hex(sess + ":n:00000003:0a4f113b:auth:" + ha2_get) + "\""},
      // A token algorithm (the usual form) counts as well as a quoted one.
      {"realm=\"r\", nonce=\"n\", algorithm=md5-sess", 0, 1,
       "Proxy-Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"http://h/x\","
       "response=\"" + MMd5Hex(sess + ":n:" + ha2_get) + "\""},
  };
  for (const auto& c : cases) {
    MHTTPHeader header;
    header.uri = "http://h/x";
    ASSERT_EQ(MHTTPAddDigestAuth(&header, c.challenge, "u", "p", true, c.mode, c.nc), 0u);
    ASSERT_EQ(header.lines.size(), 1u);
    EXPECT_EQ(header.lines[0], c.line) << c.challenge;
  }
}

TEST(DigestAuth, ChallengeParameters) {
  const struct {
    const char* challenge;
    const char* realm;
    const char* nonce;
    const char* opaque;  // null: none
    const char* algorithm;
    bool qop;
  } cases[] = {
      {"realm=\"a b, c\", nonce=\"x\\\"y\"", "a b, c", "x\"y", nullptr, "md5", false},
      {"REALM=\"R\",Nonce=N,Opaque=\"\",qop", "R", "N", "", "md5", true},
      {"xrealm=\"no\", realm=\"yes\", nonce=", "yes", "", nullptr, "md5", false},
      {"realm=\"unterminated", "unterminated", "", nullptr, "md5", false},
      {"", "", "", nullptr, "md5", false},
      {",,, =, realm", "", "", nullptr, "md5", false},
  };
  for (const auto& c : cases) {
    MHTTPDigestChallenge parsed;
    MHTTPParseDigestChallenge(c.challenge, &parsed);
    EXPECT_EQ(parsed.realm, c.realm) << c.challenge;
    EXPECT_EQ(parsed.nonce, c.nonce) << c.challenge;
    EXPECT_EQ(parsed.has_opaque, c.opaque != nullptr) << c.challenge;
    if (c.opaque) {
      EXPECT_EQ(parsed.opaque, c.opaque) << c.challenge;
    }
    EXPECT_EQ(parsed.algorithm, c.algorithm) << c.challenge;
    EXPECT_EQ(parsed.qop, c.qop) << c.challenge;
  }
}

// Parameters that would not fit the 1024-byte line are refused, not cut.
TEST(DigestAuth, TooLongForTheLine) {
  MHTTPHeader header;
  header.uri = "http://h/";
  const std::string nonce(2000, 'n');
  EXPECT_EQ(MHTTPAddDigestAuth(&header, ("realm=\"r\",nonce=\"" + nonce + "\"").c_str(), "u", "p",
                               true),
            3u);
  EXPECT_TRUE(header.lines.empty());
  const std::string fits(1023 - 200, 'n');
  EXPECT_EQ(MHTTPAddDigestAuth(&header, ("realm=\"r\",nonce=\"" + fits + "\"").c_str(), "u", "p",
                               true),
            0u);
  ASSERT_EQ(header.lines.size(), 1u);
  EXPECT_LT(header.lines[0].size(), 1024u);
}

}  // namespace
