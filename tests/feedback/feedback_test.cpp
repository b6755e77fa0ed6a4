// Reply-address check, word count, the form body and its post to a local HTTPS server.
#include "app/feedback/feedback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "https_test_server.h"

namespace fb = quay::app::feedback;
using quay::update::testing::HttpsTestServer;

namespace {

// Reads the whole file as raw bytes; if it cannot be opened, the stream yields nothing and the
// result is empty, so a body comparison reports a mismatch.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// Each row pairs an address with the verdict IsValidEmail must give; the 63- and 64-letter labels
// test the per-label limit from both sides on a label that is not the last.
TEST(Feedback, AddressesAcceptedAndRefused) {
    const std::string label63(63, 'a'), label64(64, 'a');
    struct Case {
        std::string address;
        bool valid;
    } cases[] = {
        {"alice@mail.example.de", true},
        {"  alice@mail.co.uk \t", true},           // blanks around are not part of it
        {"a_b@my_host.de", true},                  // underscore inside a domain label
        {"x@host9.de", true},                      // digit inside a label
        {"x@host." + std::string(64, 'z'), true},  // the last label is not limited to 63
        {"x@" + label63 + ".de", true},
        {"ñandú@correo.es", true},  // non-Latin characters in the local part
        {"用户@mail.cn", true},
        {"", false},
        {"   ", false},
        {"a@b@c.de", false},
        {"@mail.de", false},
        {"alice@", false},
        {"alice", false},
        {".alice@mail.de", false},
        {"alice.@mail.de", false},
        {"al..ice@mail.de", false},
        {"alice@mail..de", false},
        {"alice@.mail.de", false},
        {"alice@mail.de.", false},
        {"alice@localhost", false},
        {"alice@-mail.de", false},
        {"alice@mail-.de", false},
        {"alice@mail.de-", false},
        {"alice@mail.d", false},    // one-letter top-level label
        {"alice@mail.123", false},  // numeric top-level label
        {"alice@mail.d_e", false},  // underscore in the top-level label
        {"x@" + label64 + ".de", false},
        {"ali ce@mail.de", false},
        {"alice@mail.de,bob@mail.de", false},
        {"<alice@mail.de>", false},
        {"a\"b@mail.de", false},
        {"alice@mäil.de", false},                       // the domain is ASCII
        {"x@" + std::string(250, 'a') + ".de", false},  // label too long, domain too long
        {"alice@example.com", false},
        {"alice@EXAMPLE.org", false},
        {"alice@test.com", false},
        {"alice@printer.local", false},
        {"alice@host.invalid", false},
        {"alice@host.test", false},
        {"alice@mailinator.com", false},
        {"alice@YopMail.com", false},
        {"alice@inbox.guerrillamail.com", false},  // a sub-domain of a disposable service
        {"alice@notmailinator.com", true},         // only whole labels match
        {"a\xC0\xAF@mail.de", false},              // malformed UTF-8
    };
    // The address is streamed on failure so the report names the failing row, not just two
    // booleans.
    for (const Case& c : cases) EXPECT_EQ(fb::IsValidEmail(c.address), c.valid) << c.address;

    // Four labels of 62 letters, each followed by a dot, make 4 × 63 = 252 characters, and "de"
    // brings the domain to 254.
    std::string long_domain;
    for (int i = 0; i < 4; ++i) long_domain += std::string(62, 'a') + ".";
    long_domain += "de";  // 254 characters
    // Every label here is under 63, so only the total decides: 254 characters are refused, and
    // dropping the first letter to reach 253 is accepted, which puts the domain limit at 253.
    EXPECT_FALSE(fb::IsValidEmail("x@" + long_domain));
    EXPECT_TRUE(fb::IsValidEmail("x@" + long_domain.substr(1)));
}

// A word is a maximal run of non-blank characters: spaces, tabs, CR and LF separate words,
// punctuation does not, and ideographs with no blank between them count once.
TEST(Feedback, WordsAreRunsBetweenBlanks) {
    EXPECT_EQ(fb::CountWords(""), 0);
    EXPECT_EQ(fb::CountWords(" \t\r\n "), 0);
    EXPECT_EQ(fb::CountWords("one two  three\tfour\r\nfive"), 5);
    EXPECT_EQ(fb::CountWords("  lead and trail  "), 3);
    EXPECT_EQ(fb::CountWords("Hello, world! ... ok?"), 4);           // punctuation belongs to words
    EXPECT_EQ(fb::CountWords("这是一个很长的句子没有任何空格"), 1);  // ideographs without blanks
}

// The expected body puts the fixed src field first, then ver, email and message; the message keeps
// its outer spaces, and '@', '&', '=', '+', space, newline and each byte of the UTF-8 character
// become upper-case %XX escapes.
TEST(Feedback, FormFieldsInOrderAndEncoded) {
    const fb::FeedbackFields fields{"bob@mail.de", " Hi & bye=1+1\n中 ", "1.0.0.1"};
    EXPECT_EQ(fb::BuildFeedbackForm(fields),
              "src=FTP%20server%20enquiry&ver=1.0.0.1&email=bob%40mail.de"
              "&message=%20Hi%20%26%20bye%3D1%2B1%0A%E4%B8%AD%20");
}

// setenv and unsetenv act on the whole test process, so the variable is cleared before the default
// is checked and cleared again for the tests that follow.
TEST(Feedback, AddressFromVariableOrDefault) {
    ::unsetenv(fb::kFeedbackAddressVariable);
    EXPECT_EQ(fb::FeedbackAddress(), fb::kDefaultFeedbackAddress);
    ::setenv(fb::kFeedbackAddressVariable, "https://127.0.0.1:1/x", 1);
    EXPECT_EQ(fb::FeedbackAddress(), "https://127.0.0.1:1/x");
    ::unsetenv(fb::kFeedbackAddressVariable);
}

class FeedbackPost : public ::testing::Test {
protected:
    HttpsTestServer server;
    const fb::FeedbackFields fields{"bob@mail.de", "Five words in this message", "1.2.3.4"};
};

// The server stores the Content-Type and body it received as files under its root, so reading them
// back shows exactly what went over the wire.
TEST_F(FeedbackPost, ServerReceivesTheForm) {
    const fb::PostOutcome out = fb::PostFeedback(fields, server.Url(fb::kFeedbackPath));
    EXPECT_TRUE(out.sent) << out.error;
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(ReadFile(server.Root() + "/post-content-type"), fb::kFormContentType);
    EXPECT_EQ(ReadFile(server.Root() + "/post-body"),
              "src=FTP%20server%20enquiry&ver=1.2.3.4&email=bob%40mail.de&message=Five%20words%20in%20this%20message");
}

// A non-200 answer still fills status and leaves error empty, so a caller can tell a server that
// answered from a post that failed in transport.
TEST_F(FeedbackPost, OnlyStatus200CountsAsSent) {
    for (int status : {201, 302, 404, 500}) {
        const fb::PostOutcome out = fb::PostFeedback(fields, server.Url("/status/" + std::to_string(status)));
        EXPECT_FALSE(out.sent) << status;
        EXPECT_EQ(out.status, status);
        EXPECT_TRUE(out.error.empty()) << out.error;
    }
}

// A plain http URL is refused by its scheme, before any connection, with this exact error text.
TEST_F(FeedbackPost, RefusesPlainHttpAndUnknownCertificates) {
    fb::PostOutcome out = fb::PostFeedback(fields, "http://127.0.0.1:1/mxconverter/feedback");
    EXPECT_FALSE(out.sent);
    EXPECT_EQ(out.error, "only https URLs are followed");

    // The test server's certificate is trusted only through QUAY_UPDATE_TEST_CA; it is restored
    // before the expectations so a failure cannot leave later tests without it.
    const std::string ca = std::getenv("QUAY_UPDATE_TEST_CA");
    ::unsetenv("QUAY_UPDATE_TEST_CA");  // the system's CAs do not know the test server
    out = fb::PostFeedback(fields, server.Url(fb::kFeedbackPath));
    ::setenv("QUAY_UPDATE_TEST_CA", ca.c_str(), 1);
    EXPECT_FALSE(out.sent);
    EXPECT_FALSE(out.error.empty());
    // A missing post-body file shows the refusal came during verification, before any form bytes
    // reached the server.
    EXPECT_FALSE(std::ifstream(server.Root() + "/post-body").good()) << "nothing may reach an unverified peer";
}

// The /hang path never answers: the first post must end by its 1500 ms limit, the second, limited
// to 60 s, can end early only through the cancel flag.
TEST_F(FeedbackPost, HungServerEndsAtTheTimeLimitOrOnCancel) {
    auto start = std::chrono::steady_clock::now();
    fb::PostOutcome out = fb::PostFeedback(fields, server.Url("/hang"), nullptr, 1500);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(out.sent);
    EXPECT_FALSE(out.error.empty());
    EXPECT_LT(took, std::chrono::seconds(10));

    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    out = fb::PostFeedback(fields, server.Url("/hang"), &cancel, 60000);
    took = std::chrono::steady_clock::now() - start;
    // Joined before the expectations so the thread never outlives cancel, which it writes by
    // reference.
    canceller.join();
    EXPECT_FALSE(out.sent);
    EXPECT_TRUE(out.cancelled);
    EXPECT_LT(took, std::chrono::seconds(10));
}
