// HTTP(S) exchanges against a local server: certificates checked against the
// certificate folder (and the system's store), host names checked, old TLS
// refused, and every wait and body bounded.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/system/system_error.hpp>
#include <fstream>

#include "net/BeastClient.h"
#include "net/Http.h"
#include "support/HttpTestServer.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;
using Network::HttpLimits;
using Network::HttpRequest;
using Network::HttpResponse;
using vlt::test::HttpTestServer;

// Each test starts a local server, makes exchanges through Https_call, Http_call or BeastClient,
// and checks the answer, the thrown error or the request text the server kept. One set of
// certificates is made for the whole suite and shared through static pointers. A test that uses
// TLS builds a folder with Folder and installs it with SetCertificateFolder before calling. That
// setting outlives a test, so TearDown clears it each time.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(vlt::test::MakeTempDir("veltra-tls"));
    // Made below *dir_, so dir_ must be set first. Both objects are owned by the suite and freed
    // in TearDownTestSuite.
    good_ = new vlt::test::TlsFiles(
        vlt::test::MakeTestCertificates(*dir_ / "good", "DNS:localhost,IP:127.0.0.1"));
  }
  static void TearDownTestSuite() {
    // Runs before the deletes because it still reads the path through dir_.
    fs::remove_all(*dir_);
    delete good_;
    delete dir_;
  }
  // Copies the certificates under their own file names. Tests reuse names such as "trusted", so an
  // existing folder and existing files are accepted. Files from an earlier call stay, so a name
  // must go with the same list each time.
  static fs::path Folder(const std::string& name, const std::vector<fs::path>& certificates) {
    fs::path folder = *dir_ / name;
    fs::create_directories(folder);
    for (const fs::path& file : certificates)
      fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing);
    return folder;
  }
  void TearDown() override { Network::SetCertificateFolder({}); }

  static HttpRequest Get(const std::string& host) {
    HttpRequest request;
    request.headers = {{"Host", host}};
    return request;
  }

  static fs::path* dir_;
  static vlt::test::TlsFiles* good_;
};

fs::path* Https::dir_ = nullptr;
vlt::test::TlsFiles* Https::good_ = nullptr;

TEST_F(Https, AcceptsAServerWhoseRootIsInTheCertificateFolderByNameAndAddress) {
  HttpTestServer server(*good_);
  server.SetReply({200, "{\"a\":1}"});
  Network::SetCertificateFolder(Folder("trusted", {good_->ca}));
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    HttpResponse response;
    Network::Https_call(host, Get(host), response, {}, server.port_text());
    EXPECT_EQ(response.status, 200u) << host;
    EXPECT_EQ(response.body, "{\"a\":1}") << host;
    EXPECT_EQ(response.Header("content-length"), "7");
  }
}

TEST_F(Https, RefusesUntrustedWrongNameOldProtocolAndBadFolders) {
  // The root of this pair is trusted in "other-root", which leaves the name elsewhere.test as the
  // one reason to refuse "localhost".
  const vlt::test::TlsFiles other =
      vlt::test::MakeTestCertificates(*dir_ / "other", "DNS:elsewhere.test");
  struct Case {
    std::string name;
    vlt::test::TlsFiles server_files;
    int max_version;
    fs::path folder;
  };
  // The right root is in this folder too, so the refusal comes from notes.txt alone.
  fs::path bad_folder = Folder("bad", {good_->ca});
  std::ofstream(bad_folder / "notes.txt") << "not a certificate";
  const Case cases[] = {
      {"root not trusted", *good_, 0, Folder("empty", {})},
      {"certificate for another name", other, 0, Folder("other-root", {other.ca})},
      {"TLS 1.1 only", *good_, TLS1_1_VERSION, Folder("trusted", {good_->ca})},
      {"a folder entry that is no certificate", *good_, 0, bad_folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server(c.server_files, c.max_version);
    Network::SetCertificateFolder(c.folder);
    HttpResponse response;
    EXPECT_THROW(
        Network::Https_call("localhost", Get("localhost"), response, {}, server.port_text()),
        boost::system::system_error);
    // No request was counted, so the exchange ended before the server had read any HTTP from the
    // client.
    EXPECT_EQ(server.requests(), 0);
  }
}

TEST_F(Https, BoundsWaitsAndBodies) {
  Network::SetCertificateFolder(Folder("trusted", {good_->ca}));
  HttpLimits limits;
  // The reply comes after 5000 ms and the limit is 300 ms. The 3 s bound below leaves room for a
  // slow machine, yet is too short to pass by waiting for the reply.
  limits.transfer = std::chrono::milliseconds(300);
  limits.max_body = 1000;

  HttpTestServer slow(*good_);
  slow.SetReply({200, "late", std::chrono::milliseconds(5000)});
  HttpResponse response;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      Network::Https_call("localhost", Get("localhost"), response, limits, slow.port_text()),
      boost::system::system_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  HttpTestServer big;
  // 2000 bytes against a max_body of 1000. No delay is set, because the time limit throws the same
  // exception type.
  big.SetReply({200, std::string(2000, 'x')});
  EXPECT_THROW(Network::Http_call("127.0.0.1", big.port_text(), Get("127.0.0.1"), response, limits),
               boost::system::system_error);
}

TEST_F(Https, ErrorStatusesAreReturnedAndCallersRaiseThem) {
  HttpTestServer server;
  server.SetReply({404, "{\"error\":\"none\"}"});
  HttpResponse response;
  Network::Http_call("127.0.0.1", server.port_text(), Get("127.0.0.1"), response);
  EXPECT_EQ(response.status, 404u);
  EXPECT_FALSE(response.IsSuccess());
  const Network::VexceptionStatus status(response.status);
  EXPECT_STREQ(status.what(), "Unexpected response status: 404");
  EXPECT_EQ(status.GetStatus(), 404u);
  // The cast finds the base only if VexceptionStatus derives from Vexception, so a handler for the
  // base also catches status errors.
  EXPECT_EQ(dynamic_cast<const Vexception*>(&status), &status);
}

TEST_F(Https, PipeClientSendsHostAndPathAndKeepsEveryBodyOfFiveBytesOrMore) {
  HttpTestServer server;
  Network::BeastClient client;
  Network::PipeTarget target{"127.0.0.1", server.port_text(), "/data?x=1"};

  server.SetReply({200, "{\"v\":2}"});
  EXPECT_EQ(client.Get(target), "{\"v\":2}");
  const std::string request = server.last_request();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(request.rfind("GET /data?x=1 HTTP/1.1\r\n", 0), 0u) << request;
  // The line ends right after the address: the port is not part of the Host header.
  EXPECT_NE(request.find("Host: 127.0.0.1\r\n"), std::string::npos) << request;

  server.SetReply({200, "{}"});  // a plain-HTTP body of 4 bytes or less is dropped
  EXPECT_FALSE(client.Get(target));
  // An error answer's body is data all the same.
  server.SetReply({500, "{\"error\":1}"});
  EXPECT_EQ(client.Get(target), "{\"error\":1}");

  HttpTestServer tls(*good_);
  Network::SetCertificateFolder(Folder("trusted", {good_->ca}));
  tls.SetReply({200, "{}"});
  // Over TLS the 2-byte body is kept, while the plain call above drops the same "{}". The empty
  // path goes out as "/".
  EXPECT_EQ(client.GetSSL({"localhost", tls.port_text(), ""}), "{}");
  EXPECT_EQ(tls.last_request().rfind("GET / HTTP/1.1\r\n", 0), 0u);
  tls.SetReply({404, "{}"});
  EXPECT_EQ(client.GetSSL({"localhost", tls.port_text(), ""}), "{}");
}

}  // namespace
