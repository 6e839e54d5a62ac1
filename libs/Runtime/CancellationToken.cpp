/*
 * Builds cancellation on the standard stop tokens, with linked sources made from ordinary callback
 * registrations.
 */
#include "Runtime/CancellationToken.h"

#include "Runtime/Errors.h"

namespace Runtime {

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) {
    throw OperationCanceledError();
  }
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
  return CancellationRegistration(
      std::make_unique<CancellationRegistration::Callback>(token_, std::move(callback)));
}

std::unique_ptr<CancellationTokenSource> CancellationTokenSource::CreateLinkedTokenSource(
    std::initializer_list<CancellationToken> tokens) {
  auto linked = std::make_unique<CancellationTokenSource>();
  // Copies of a stop_source share one state, so the callbacks need no pointer to linked.
  std::stop_source source = linked->source_;
  for (const CancellationToken& token : tokens) {
    // A token that has already fired runs its callback during this call, so linked is returned
    // cancelled.
    linked->links_.push_back(token.Register([source]() mutable { source.request_stop(); }));
  }
  return linked;
}

}  // namespace Runtime
