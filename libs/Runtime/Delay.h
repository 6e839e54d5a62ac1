#pragma once

#include <chrono>

#include "Runtime/CancellationToken.h"

namespace Runtime {

// Waits for the duration; throws TaskCanceledError as soon as the token fires (at once when it
// already has). A wait that nothing may shorten is a plain std::this_thread::sleep_for.
void Delay(std::chrono::milliseconds duration, const CancellationToken& token);

}  // namespace Runtime
