#include "image/base64.hpp"
#include "image/sha256.hpp"

#include <gtest/gtest.h>

using namespace kelmora;

namespace {
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
}  // namespace

TEST(Sha256, PublishedVectors) {
    struct Case { std::string input; const char* digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(bytes_of(c.input)), c.digest) << c.input.substr(0, 20);
}

TEST(Base64, EncodesWithPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(in)), want) << in;
        EXPECT_EQ(base64_decode(want), bytes_of(in)) << want;
    }
}

TEST(Base64, DecodeIsStrict) {
    const char* refused[] = {
        "Zg=",       // length not a multiple of 4
        "Zg===",     // not a multiple of 4 either
        "Z===",      // three padding characters
        "====",      // padding only
        "Zg==Zm8=",  // padding before the last group
        "Z=g=",      // padding inside a group
        "Zm9v Zg==", // space is outside the alphabet
        "Zm9-",      // URL-safe alphabet is not accepted
        "Zm9_",
    };
    for (const char* text : refused) EXPECT_FALSE(base64_decode(text)) << text;
}

TEST(Base64, IgnoresUnusedLowBits) {
    EXPECT_EQ(base64_decode("Zh=="), bytes_of("f"));   // 'h' carries bits past the byte
    EXPECT_EQ(base64_decode("Zm9="), bytes_of("fo"));
}
