/*
 * Turns a set of certificate files into a device token. The request builder reads the files, signs
 * the serial number in the app certificate's subject with the app key, and packs both certificates
 * and the signature into one message. RequestAuthToken sends that message over the channel and
 * converts the reply's timestamp to clock time. The first error at any step is returned and ends
 * the work.
 */
#include "sdk/token.h"

#include <limits>

#include "sdk/keys.h"
#include "sdk/localdevice/clients.h"
#include "sdk/read_file.h"
#include "sdk/rpc/call.h"

namespace sdk {

namespace {

using corvane::apis::localdevice::RequestAuthTokenRequest;

// A Timestamp as a point in time; dates past what the clock can hold (a
// device may send year 9999) saturate instead of wrapping into the past.
std::chrono::system_clock::time_point ToTimePoint(const google::protobuf::Timestamp& ts) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  using Clock = std::chrono::system_clock;
  // One second is held back at each end to leave room for the nanoseconds. With a 64-bit
  // nanosecond clock the upper limit is 9223372036 - 1 = 9223372035 seconds, in the year 2262.
  const auto max_s = std::chrono::duration_cast<seconds>(Clock::duration::max()).count() - 1;
  const auto min_s = std::chrono::duration_cast<seconds>(Clock::duration::min()).count() + 1;
  // Both checks must precede the sum below, which is formed in nanoseconds and would overflow.
  if (ts.seconds() >= max_s) return Clock::time_point::max();
  if (ts.seconds() <= min_s) return Clock::time_point::min();
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(seconds(ts.seconds()) + nanoseconds(ts.nanos())));
}

}  // namespace

rpc::Result<RequestAuthTokenRequest> genRequestAuthTokenRequest(const CertFiles& files) {
  std::string box_cert;
  std::string app_cert;
  std::string app_key;
  if (rpc::Error err = ReadFile(files.ca, &box_cert)) return err;
  if (rpc::Error err = ReadFile(files.cert, &app_cert)) return err;
  if (rpc::Error err = ReadFile(files.key, &app_key)) return err;

  CertResult cert = certFromPEM(app_cert);
  if (cert.err) return cert.err;
  KeyResult key = privateKeyFromPEM(app_key);
  if (key.err) return key.err;
  // Dereferences both results, so their error checks have to come first.
  SignResult signed_msg = SignMessage(*key.key, SubjectSerialNumber(*cert.cert));
  if (signed_msg.err) return signed_msg.err;

  RequestAuthTokenRequest req;
  req.set_box_cert(std::move(box_cert));
  req.set_app_cert(std::move(app_cert));
  req.set_signature(std::move(signed_msg.signature));
  return req;
}

rpc::Result<AuthToken> RequestAuthToken(grpc::ClientContext& ctx,
                                        const std::shared_ptr<grpc::ChannelInterface>& conn,
                                        const CertFiles& files) {
  // Built before ctx is used, so a local file or key error starts no call.
  auto req = genRequestAuthTokenRequest(files);
  if (req.err) return req.err;
  auto client = localdevice::NewPermissionManagerClient(conn);
  auto reply = rpc::Call(*client, &localdevice::PermissionManagerClient::RequestAuthToken, ctx, *req);
  if (reply.err) return reply.err;
  return AuthToken{reply->token(), ToTimePoint(reply->deadline())};
}

}  // namespace sdk
