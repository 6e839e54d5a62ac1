/*
 * Turns a gRPC status into an exception whose text is composed once, at construction, from the
 * code's name and the detail. The code and the detail are also kept apart, so a caller can branch
 * on them without parsing the text.
 */
#include "WebSetups/RpcException.h"

#include <array>
#include <string_view>

namespace Orbenit::Platform::Product::Setup::WebSetups {

namespace {

std::string Describe(grpc::StatusCode status_code, const std::string& detail) {
  return "Status(StatusCode=\"" + RpcException::StatusCodeName(status_code) + "\", Detail=\"" +
         detail + "\")";
}

}  // namespace

// The base class is initialized first, so Describe reads the detail before it is moved into its
// field.
RpcException::RpcException(grpc::StatusCode status_code, std::string detail)
    : std::runtime_error(Describe(status_code, detail)),
      status_code_(status_code),
      detail_(std::move(detail)) {}

RpcException::RpcException(const grpc::Status& status)
    : RpcException(status.error_code(), status.error_message()) {}

std::string RpcException::StatusCodeName(grpc::StatusCode status_code) {
  // The position is the numeric gRPC code: 14 gives "Unavailable", 16 "Unauthenticated".
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  // A negative code becomes a huge index here, so it fails the range check too and comes out as
  // its number, -1 as "-1".
  const auto index = static_cast<std::size_t>(status_code);
  if (index < kNames.size()) return std::string(kNames[index]);
  return std::to_string(static_cast<int>(status_code));
}

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
