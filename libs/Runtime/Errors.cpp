/*
 * Turns a stored exception into text by rethrowing and catching it, since an exception_ptr gives
 * no direct access to its error. DescribeException follows the nested errors from the outermost
 * inward, while ExceptionMessage stops at the first.
 */
#include "Runtime/Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace Runtime {
namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, so free has to release it.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

// std::throw_with_nested raises a library type that derives from the error it was given; the
// log names the error the code raised, not that wrapper.
std::string WithoutNestingWrapper(std::string name) {
  constexpr std::string_view kWrapper = "std::_Nested_exception<";
  if (name.starts_with(kWrapper) && name.ends_with('>')) {
    // The extra 1 drops the closing bracket: "std::_Nested_exception<Foo>" becomes "Foo".
    return name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
  }
  return name;
}

std::string CurrentExceptionTypeName() {
  // Yields a type only while an exception is being handled, so this must be called from inside a
  // catch block.
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type != nullptr ? WithoutNestingWrapper(Demangle(type->name()))
                         : std::string("unknown exception");
}

void Describe(const std::exception_ptr& error, std::string& text) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += CurrentExceptionTypeName() + ": " + e.what();
    // The nested pointer is null when no other error was being handled at the time of the throw,
    // and the chain then ends here.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
        nested != nullptr && nested->nested_ptr() != nullptr) {
      text += "\r\n ---> ";
      Describe(nested->nested_ptr(), text);
    }
  } catch (...) {
    text += CurrentExceptionTypeName();
  }
}

}  // namespace

std::string DescribeException(const std::exception_ptr& error) {
  if (!error) {
    return {};
  }
  std::string text;
  Describe(error, text);
  return text;
}

std::string ExceptionMessage(const std::exception_ptr& error) {
  if (!error) {
    return {};
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

}  // namespace Runtime
