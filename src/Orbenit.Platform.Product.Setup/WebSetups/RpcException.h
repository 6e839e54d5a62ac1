#pragma once

#include <grpcpp/support/status.h>

#include <stdexcept>
#include <string>

namespace Orbenit::Platform::Product::Setup::WebSetups {

// A session call that ended with a status other than OK, a call stopped by its cancellation
// token included (status CANCELLED). Its message reads
// Status(StatusCode="Unavailable", Detail="...").
class RpcException : public std::runtime_error {
 public:
  RpcException(grpc::StatusCode status_code, std::string detail);
  explicit RpcException(const grpc::Status& status);

  grpc::StatusCode StatusCode() const { return status_code_; }
  const std::string& Detail() const { return detail_; }

  // "Unavailable", "Cancelled", ... ; the number for a code gRPC does not name.
  static std::string StatusCodeName(grpc::StatusCode status_code);

 private:
  grpc::StatusCode status_code_;
  std::string detail_;
};

}  // namespace Orbenit::Platform::Product::Setup::WebSetups
