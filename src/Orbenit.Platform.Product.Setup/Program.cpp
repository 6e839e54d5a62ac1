#include "Program.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "Logger/LogBuffer.h"
#include "Logger/SetupLoggerFactory.h"
#include "Orbenit.Platform.Installer.Base/BuildSettings.h"
#include "Runtime/Environment.h"
#include "Runtime/Errors.h"
#include "Runtime/OutputFile.h"
#include "Runtime/Text.h"
#include "SetupConsts.h"
#include "SetupProgram.h"

namespace Orbenit::Platform::Product::Setup {
namespace {

using Args::InstallArgs;

constexpr std::string_view kNewLine = "\r\n";
// Help descriptions start at the 27th character of their line.
constexpr std::size_t kHelpDescriptionColumn = 26;
constexpr std::size_t kLogFileBufferSize = 4096;

std::string NumberSymbol(const icu::DecimalFormatSymbols& symbols,
                         icu::DecimalFormatSymbols::ENumberFormatSymbol symbol) {
  std::string text;
  symbols.getConstSymbol(symbol).toUTF8String(text);
  return text;
}

// The text with a leading sign of the current culture (ICU's number symbols of the default
// locale, such as U+2212 as the minus of sv_SE) written as its ASCII sign. The ASCII signs stay
// valid beside the culture's own.
std::string WithAsciiSign(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string::npos) return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return text;
  const std::string_view rest = std::string_view(text).substr(start);
  for (const auto& [symbol, ascii] : {std::pair{icu::DecimalFormatSymbols::kMinusSignSymbol, '-'},
                                      std::pair{icu::DecimalFormatSymbols::kPlusSignSymbol, '+'}}) {
    const std::string sign = NumberSymbol(symbols, symbol);
    if (!sign.empty() && rest.starts_with(sign)) {
      return text.substr(0, start) + ascii + std::string(rest.substr(sign.size()));
    }
  }
  return text;
}

// A decimal 32-bit integer with an optional sign and white space around it; nothing else.
std::int32_t ParseQuality(const std::string& text) {
  std::optional<std::int32_t> quality = Runtime::TryParseInt32(WithAsciiSign(text));
  if (!quality) throw std::invalid_argument("The value of -q is not a 32-bit integer.");
  return *quality;
}

enum class OptionKind { kFlag, kValue };

struct Option {
  std::string_view short_form;
  std::string_view long_form;
  std::string_view description;
  OptionKind kind;
  // For a flag the value is empty.
  void (*apply)(InstallArgs& install_args, const std::string& value);
};

// In the order of the help text.
constexpr Option kOptions[] = {
    {"-q", "--quality", "Default quality for installation", OptionKind::kValue,
     [](InstallArgs& a, const std::string& v) { a.SetQuality(ParseQuality(v)); }},
    {"-a", "--version", "Target product business version", OptionKind::kValue,
     [](InstallArgs& a, const std::string& v) { a.SetVersion(v); }},
    {"-r", "--product-version", "Target product real version", OptionKind::kValue,
     [](InstallArgs& a, const std::string& v) { a.SetProductVersion(v); }},
    {"-b", "--branch", "Target product version from selected branch", OptionKind::kValue,
     [](InstallArgs& a, const std::string& v) { a.SetBranch(v); }},
    {"-s", "--silent", "Silent installation", OptionKind::kFlag,
     [](InstallArgs& a, const std::string&) { a.SetSilent(true); }},
    {"-u", "--user", "User login for silent mode", OptionKind::kValue,
     [](InstallArgs& a, const std::string& v) { a.SetUser(v); }},
    {"-p", "--password", "User password for silent mode", OptionKind::kValue,
     [](InstallArgs& a, const std::string& v) { a.SetPassword(v); }},
    {"-d", "--debug", "Debug mode, write log file", OptionKind::kFlag,
     [](InstallArgs& a, const std::string&) { a.SetDebug(true); }},
    {"-v", "--verbose", "Verbose mode, write log file with detailed information", OptionKind::kFlag,
     [](InstallArgs& a, const std::string&) { a.SetVerbose(true); }},
};

const Option* FindOption(const std::string& argument) {
  for (const Option& option : kOptions) {
    if (argument == option.short_form || argument == option.long_form) return &option;
  }
  return nullptr;
}

bool IsHelpRequest(const std::vector<std::string>& args) {
  for (const std::string& argument : args) {
    if (argument == "--help" || argument == "-h" || argument == "/help") return true;
  }
  return false;
}

std::string HelpText() {
  std::string text = "Install orbenit products. Version: ";
  text += Installer::Base::BuildSettings::SetupVersion();
  text += kNewLine;
  text += kNewLine;
  for (const Option& option : kOptions) {
    std::string line = "   ";
    line += option.short_form;
    line += ", ";
    line += option.long_form;
    line.resize(kHelpDescriptionColumn, ' ');
    line += option.description;
    text += line;
    text += kNewLine;
    text += kNewLine;
  }
  return text;
}

// The program may run as root in a folder that others can write to: a link or a FIFO at the
// help file's name counts as a help file that cannot be written.
void AnswerHelpRequest() {
  Runtime::OutputFile file = Runtime::OutputFile::OpenForAppend(SetupConsts::HelpFileName());
  const std::string text = HelpText();
  file.Write(text.data(), text.size());
  file.Close();
}

InstallArgs ParseArguments(const std::vector<std::string>& args) {
  InstallArgs install_args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Option* option = FindOption(args[i]);
    if (option == nullptr) continue;
    if (option->kind == OptionKind::kFlag) {
      option->apply(install_args, std::string());
      continue;
    }
    if (i + 1 == args.size()) {
      throw std::invalid_argument("The option " + args[i] + " expects a value.");
    }
    ++i;
    option->apply(install_args, args[i]);
  }
  return install_args;
}

// Copies the whole log buffer into the log file. An earlier log is rewritten in place, so that
// a user who may write it but not its folder still finds this run's log there and not the
// earlier one; a link, a FIFO or a file with further links at its name is replaced, so that
// nothing is written through it. A file that cannot be written is passed over: the run keeps
// its exit code.
void WriteLogFile(Logger::LogBuffer& buffer) {
  std::lock_guard lock(buffer.Mutex());
  buffer.Flush();
  try {
    Runtime::OutputFile file =
        Runtime::OutputFile::Rewrite(SetupConsts::LogFileName(), kLogFileBufferSize);
    const std::string& bytes = buffer.Bytes();
    file.Write(bytes.data(), bytes.size());
    file.Close();
  } catch (const std::exception&) {
    // Passed over: there is no other place to report it.
  }
}

void LogExecuteError(Runtime::ILoggerFactory& logger_factory, const std::exception_ptr& error) {
  logger_factory.CreateLogger("SetupProgram")
      ->LogCritical(error, "Execute command exception: {Message} ",
                    {Runtime::ExceptionMessage(error)});
}

}  // namespace

std::shared_ptr<InstallArgs> Program::GetInstallArgs(const std::vector<std::string>& args) {
  // This platform hands over bytes, not text: every value that goes on to the session or to
  // Fendrel must be valid UTF-8.
  std::vector<std::string> texts;
  texts.reserve(args.size());
  for (const std::string& argument : args) texts.push_back(Runtime::ToValidUtf8(argument));
  if (IsHelpRequest(texts)) {
    AnswerHelpRequest();
    return nullptr;
  }
  return std::make_shared<InstallArgs>(ParseArguments(texts));
}

int Program::Main(const std::vector<std::string>& args) {
  // Still alone in the process: no thread reads the environment yet.
  Runtime::PinLocalTimeZone();
  return Main(args, SetupProgram::Execute);
}

int Program::Main(const std::vector<std::string>& args, const ExecuteFunction& execute) {
  std::shared_ptr<InstallArgs> install_args;
  try {
    install_args = GetInstallArgs(args);
  } catch (...) {
    // There is no console and no log yet: the exit code is the only report.
    return -1;
  }
  if (!install_args) return 0;

  bool failed = false;
  auto buffer = std::make_shared<Logger::LogBuffer>();
  auto logger_factory = std::make_shared<Logger::SetupLoggerFactory>(buffer, install_args);

  int exit_code = 0;
  try {
    exit_code = execute(install_args, logger_factory);
    failed = exit_code != 0;
  } catch (const Runtime::OperationCanceledError&) {
    exit_code = 0;
  } catch (...) {
    try {
      LogExecuteError(*logger_factory, std::current_exception());
    } catch (...) {
      // The failure is still reported through the exit code and, if possible, the log file.
    }
    failed = true;
    exit_code = -1;
  }

  if (install_args->Debug() || install_args->Verbose() || failed) {
    WriteLogFile(*buffer);
  }
  std::lock_guard lock(buffer->Mutex());
  buffer->Close();
  return exit_code;
}

}  // namespace Orbenit::Platform::Product::Setup
