// The check command: a lint of a word-list file, read exactly as the import reads it (through the
// library, into an in-memory database that keeps nothing), no database of the user's touched.
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.h"
#include "pinyin_syllables.h"
#include "word_list_options.h"

namespace lexiport::cli {
namespace {

// Checks a word list by letting the library import it into an in-memory table that refuses every
// row. Each refused line comes back through OnReject to Checker::OnLine, which splits it into
// fields, judges code, word and weight, and collects findings. The checker carries the separator
// and the pairs already seen from line to line, so it serves one file only and needs the lines in
// file order. RunCheckCommand settles the arguments first, then inspects the file, runs the
// import, prints text or JSON and derives the exit code from whether there are findings.
constexpr ExitCode kCheckExits[] = {kExitSuccess,         kExitInternal,   kExitUsage,
                                    kExitInputUnreadable, kExitInputEmpty, kExitCheckProblems};

// The second value says whether the option takes a value: layout does and is read with Value, json
// does not and is read with Flag.
constexpr OptionSpec kCheckOptions[] = {
    {"layout", true},    {"fields", true}, {"comment", true},  {"header-end", true},
    {"separator", true}, {"format", true}, {"encoding", true}, {"json", false},
};

void PrintCheckHelp() {
  std::fputs(
      "Usage: lexiport check FILE [--layout L] [--format F] [--fields LIST] [--comment PREFIX]\n"
      "                      [--header-end LINE] [--separator S] [--encoding E] [--json]\n"
      "\n"
      "Reads FILE as 'lexiport import' would, without any database, and reports: the encoding\n"
      "and the lines that do not decode, the separator, lines without a code or a word (or with\n"
      "too many fields), duplicate code and word pairs with both line numbers, weights that are\n"
      "not numbers (an integer, a decimal or a percent), and codes that are not pinyin: every\n"
      "part between apostrophes or spaces must be toneless syllables, each with an optional\n"
      "tone digit 1-5, v or \xC3\xBC for \xC3\xBC; a part of several syllables that split only "
      "one\n"
      "way is reported with its split (\"could be ni'hao\").\n"
      "\n"
      "Options:\n"
      "  --layout L         flat (the default) or grouped (a code followed by several words)\n"
      "  --format, --fields, --comment, --header-end, --separator\n"
      "                     as for 'lexiport import'\n"
      "  --encoding E       detect (the default), utf8, utf16le, utf16be, ansi or gb18030\n"
      "  --json             one JSON object on standard output instead of text\n"
      "  -h, --help         show this help\n"
      "\n",
      stdout);
  // The list comes from kCheckExits, so a new exit code returned by RunCheckCommand must be added
  // there to appear in the help.
  PrintExitCodes(stdout, kCheckExits);
}

// One line can yield several findings, for example a duplicate that also has a bad weight. They
// are printed in the order they were added.
struct Finding {
  uint64_t line;
  std::string kind;     // a fixed word for scripts: "not-utf8", "no-word", "duplicate", ...
  std::string message;  // for people
};

// What the check learns, line by line, from the library's reading.
struct Checker {
  // Only the checker acts on this; the library itself is told to read every file as flat.
  ImportLayout layout = LEXIPORT_LAYOUT_FLAT;
  // Field numbers count from 1, and a weight field of 0 means there is none.
  LexiportImportOptions roles{};  // the field roles (code, word, weight, count)
  char separator = 0;             // given, or found on the first line with text
  std::string encodingLabel;
  uint64_t lines = 0;  // lines the library delivered (header and comments not counted)
  std::vector<Finding> findings;
  // Owns copies of both texts, since the views passed to CheckEntry point into the line being
  // delivered.
  std::map<std::pair<std::string, std::string>, uint64_t> pairs;  // code and word: first line

  void Add(uint64_t line, std::string kind, std::string message) {
    findings.push_back({line, std::move(kind), std::move(message)});
  }
  void OnLine(uint64_t number, LexiportRejectReason reason, std::string_view text);
  void CheckEntry(uint64_t number, std::string_view code, std::string_view word);
  void CheckWeight(uint64_t number, std::string_view weight);
};

// The fields are views into text and live no longer than it does. An empty field in the middle is
// kept but one after a final separator is not: with tabs, "a\t\tb" gives three fields, "a\t" one,
// and an empty text none.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < text.size()) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return fields;
}

// An integer, a decimal or a percent: digits with an optional sign, point and '%'.
bool IsNumber(std::string_view text) {
  // The percent goes first, then one sign, so "+.5%" is reduced to ".5" and passes. "%", "." and
  // an empty text fail for want of a digit, "1.2.3" at its second point.
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  bool digits = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

void Checker::CheckWeight(uint64_t number, std::string_view weight) {
  if (!IsNumber(weight)) {
    Add(number, "weight", "weight '" + std::string(weight) + "' is not a number");
  }
}

void Checker::CheckEntry(uint64_t number, std::string_view code, std::string_view word) {
  if (code.empty()) Add(number, "no-code", "no code");
  if (word.empty()) Add(number, "no-word", "no word");
  // Stops after reporting both gaps, so that half-empty pairs are neither remembered as duplicates
  // nor checked as pinyin.
  if (code.empty() || word.empty()) return;
  const auto [at, added] = pairs.try_emplace({std::string(code), std::string(word)}, number);
  if (!added) {
    Add(number, "duplicate",
        "duplicate of line " + std::to_string(at->second) + ": " + std::string(code) + " " +
            std::string(word));
  }
  const PinyinCheck pinyin = CheckPinyin(code);
  if (pinyin.verdict == PinyinVerdict::NotPinyin) {
    Add(number, "not-pinyin",
        "code '" + std::string(code) + "' is not pinyin: '" + pinyin.part +
            "' splits into no syllables");
  } else if (pinyin.verdict == PinyinVerdict::Ambiguous) {
    // Both readings are used without looking at their number, so CheckPinyin must supply two with
    // this verdict.
    Add(number, "ambiguous",
        "code '" + std::string(code) + "' reads two ways: " + pinyin.readings[0] + " or " +
            pinyin.readings[1]);
  } else if (pinyin.verdict == PinyinVerdict::Unbroken) {
    Add(number, "unbroken", "code '" + std::string(code) + "' could be " + pinyin.suggestion);
  }
}

void Checker::OnLine(uint64_t number, LexiportRejectReason reason, std::string_view text) {
  ++lines;
  // Only this reason and the next end the check early. Any other reason, such as the table's
  // refusal of an ordinary line, leads on to the fields.
  if (reason == LEXIPORT_REJECT_TOO_LONG) {
    Add(number, "too-long", "longer than the import holds");
    return;
  }
  if (reason == LEXIPORT_REJECT_INVALID_UTF8) {
    Add(number, "not-utf8", "not valid UTF-8 as " + encodingLabel);
    return;
  }
  if (text.empty()) return;
  // The three bytes are U+FFFD, which a conversion to UTF-8 puts in place of what it cannot
  // decode. In a file that is UTF-8 already it may be a character of the text, so it is not
  // reported there. The line is still checked further.
  if (encodingLabel != "utf8" && encodingLabel != "utf8bom" &&
      text.find("\xEF\xBF\xBD") != std::string_view::npos) {
    Add(number, "not-decoded", "does not decode as " + encodingLabel);
  }
  // Decided once, by the first line that gets this far, and then kept. The earliest tab, space or
  // '=' in that line wins, so "ni hao=x" settles on the space; a line with none of them settles on
  // the tab.
  if (separator == 0) {
    separator = '\t';
    for (const char c : text) {
      if (c == '\t' || c == ' ' || c == '=') {
        separator = c;
        break;
      }
    }
  }
  const std::vector<std::string_view> fields = Split(text, separator);
  if (layout == LEXIPORT_LAYOUT_GROUPED) {
    // Split drops what follows a final separator, so "ni" and "ni\t" both give one field;
    // searching the text tells a missing separator from a missing word.
    if (fields.size() < 2) {
      Add(number, "no-word",
          fields.size() == 1 && text.find(separator) == std::string::npos ? "no separator"
                                                                          : "no word");
      return;
    }
    // The first field is the code of every word after it. A doubled separator leaves an empty
    // word, which CheckEntry reports.
    for (size_t i = 1; i < fields.size(); ++i) CheckEntry(number, fields[0], fields[i]);
    return;
  }
  // The code and word numbers must be at least 1 here, since both are lowered by one to index the
  // fields.
  const size_t code = static_cast<size_t>(roles.codeField);
  const size_t word = static_cast<size_t>(roles.wordField);
  const size_t weight = static_cast<size_t>(roles.weightField);
  const size_t most = static_cast<size_t>(roles.fieldCount);
  // Both code and word must be present, whichever stands later in the line; the weight may be
  // absent.
  if (fields.size() < std::max(code, word)) {
    Add(number, "no-word",
        fields.size() <= 1 ? "no separator: no code or no word" : "too few fields");
    return;
  }
  // With at most three fields, "a\tb\tc\td" is reported and its entry is not checked. A final
  // separator after the third field does no harm, as Split adds no field for it.
  if (fields.size() > most) {
    Add(number, "too-many-fields",
        std::to_string(fields.size()) + " fields, at most " + std::to_string(most));
    return;
  }
  CheckEntry(number, fields[code - 1], fields[word - 1]);
  // A weight that is left out is fine, but an empty one with another field behind it is reported,
  // because IsNumber wants a digit.
  if (weight != 0 && fields.size() >= weight) CheckWeight(number, fields[weight - 1]);
}

// The context is the Checker set as rejectContext. The length is passed along, so zero bytes
// within a line do not cut it short.
void OnReject(void* context, uint64_t line, LexiportRejectReason reason, const char*,
              const char* text, uint64_t textBytes) {
  static_cast<Checker*>(context)->OnLine(line, reason,
                                         std::string_view(text, static_cast<size_t>(textBytes)));
}

const char* SeparatorName(char separator) {
  switch (separator) {
    case '\t':
      return "tab";
    case ' ':
      return "space";
    // Stands for '=' and for anything else, so a separator added to the search in OnLine needs a
    // case of its own here.
    default:
      return "=";
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would pass for
    // control characters below 0x20. As unsigned they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      // Holds a backslash, the u, four hex digits and the closing zero, 7 bytes in all.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out.append(escaped);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

void PrintJson(const std::string& path, const Checker& checker,
               const LexiportImportReport& report) {
  std::string out = "{\"file\":";
  AppendJsonString(out, path);
  out += ",\"encoding\":";
  AppendJsonString(out, checker.encodingLabel);
  out += ",\"separator\":";
  // The separator is still 0 when none was given and no line reached the search; tab is shown
  // then, the same choice OnLine makes for a line without one.
  AppendJsonString(out, SeparatorName(checker.separator != 0 ? checker.separator : '\t'));
  out += ",\"lines\":" + std::to_string(report.linesRead) +
         ",\"headerLines\":" + std::to_string(report.headerLines) +
         ",\"commentLines\":" + std::to_string(report.commentLines) + ",\"problems\":[";
  for (size_t i = 0; i < checker.findings.size(); ++i) {
    const Finding& finding = checker.findings[i];
    if (i != 0) out.push_back(',');
    out += "{\"line\":" + std::to_string(finding.line) + ",\"kind\":";
    AppendJsonString(out, finding.kind);
    out += ",\"message\":";
    AppendJsonString(out, finding.message);
    out.push_back('}');
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintText(const std::string& path, const Checker& checker,
               const LexiportImportReport& report) {
  for (const Finding& finding : checker.findings) {
    // The cast matches %llu on every platform, as uint64_t is unsigned long on some of them.
    std::printf("%s:%llu: %s\n", path.c_str(), static_cast<unsigned long long>(finding.line),
                finding.message.c_str());
  }
  std::printf("%s: %s, separator %s, %llu lines (%llu header, %llu comment): %zu %s\n",
              path.c_str(), checker.encodingLabel.c_str(),
              SeparatorName(checker.separator != 0 ? checker.separator : '\t'),
              static_cast<unsigned long long>(report.linesRead),
              static_cast<unsigned long long>(report.headerLines),
              static_cast<unsigned long long>(report.commentLines), checker.findings.size(),
              checker.findings.size() == 1 ? "problem" : "problems");
}

}  // namespace

int RunCheckCommand(std::span<const std::string> arguments, RunSettings) {
  ParsedArguments parsed;
  std::string error;
  if (!ParseArguments(arguments, kCheckOptions, parsed, error)) return UsageError("check", error);
  // Comes before the count of files, so that help can be had without naming one.
  if (parsed.help) {
    PrintCheckHelp();
    return kExitSuccess;
  }
  if (parsed.version) {
    PrintVersion();
    return kExitSuccess;
  }
  if (parsed.positionals.size() != 1) {
    return UsageError("check",
                      parsed.positionals.empty() ? "check needs FILE" : "check takes only FILE");
  }
  const std::string& path = parsed.positionals[0];
  Checker checker;
  if (const std::string* layout = parsed.Value("layout")) {
    if (*layout == "grouped") {
      checker.layout = LEXIPORT_LAYOUT_GROUPED;
    } else if (*layout != "flat") {
      return UsageError("check", "unknown layout '" + *layout + "': use flat or grouped");
    }
  }
  LexiportImportOptions options{};
  options.size = sizeof options;
  options.layout = checker.layout;
  if (const std::string* text = parsed.Value("encoding");
      text && !ParseEncodingName(*text, options.encoding)) {
    return UsageError("check", "unknown encoding '" + *text +
                                   "': use detect, utf8, utf16le, utf16be, ansi or gb18030");
  }
  WordListSettings settings;
  if (!ParseWordListOptions(parsed, settings, options, error)) return UsageError("check", error);
  checker.roles = options;
  // Without roles given by the user, lines are taken as code, word and an optional weight.
  if (!settings.roles) {
    checker.roles.codeField = 1;
    checker.roles.wordField = 2;
    checker.roles.weightField = 3;
    checker.roles.fieldCount = 3;
  }
  checker.separator = options.separator;

  LexiportTextInfo info;
  // Done ahead of the database, so that a file that cannot be read or is empty ends here with its
  // own message and exit code; it also yields the encoding label needed below.
  if (const int exit = InspectInputFile(path, info); exit != kExitSuccess) return exit;

  // The library reads every line into a table that refuses every record: each line comes back
  // through the reject callback, with its number and text, as the import would read it.
  Connection db;
  // The table is created only if the open succeeded. SQLite normally hands out a connection even
  // when opening fails, which is where the message is then read from.
  if (sqlite3_open(":memory:", db.out()) != SQLITE_OK ||
      sqlite3_exec(db.get(), "create table lines(text, check (0))", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    PrintError("cannot open an in-memory database: " + DatabaseMessage(db.get()));
    return kExitInternal;
  }
  // Separate from options because the statement has a single parameter for the whole line: the
  // layout stays flat and the field roles stay unset, and splitting is left to OnLine.
  LexiportImportOptions reading{};
  reading.size = sizeof reading;
  reading.layout = LEXIPORT_LAYOUT_FLAT;
  reading.encoding = options.encoding;
  reading.utf8Check = LEXIPORT_UTF8_SKIP;
  reading.commentPrefix = options.commentPrefix;
  reading.headerEnd = options.headerEnd;
  reading.separator = options.separator;
  reading.reject = OnReject;
  reading.rejectContext = &checker;
  // Must be set before the import starts, since OnLine consults it for every line while the import
  // runs.
  checker.encodingLabel = info.encoding;
  LexiportImportReport report{};
  report.size = sizeof report;
  const ImportResult result =
      ImportToDBEx(db.get(), HostFromUtf8("insert into lines values (?1)").c_str(),
                   HostFromUtf8(path).c_str(), &reading, &report);
  // The file was readable a moment ago in the inspection, but it may have been removed or taken by
  // another program since.
  if (result == LEXIPORT_FILE_FAILED) {
    PrintError(InputFileMessage(path, report.fileError, report.osError));
    return InputFileExit(report.fileError);
  }
  if (result == LEXIPORT_NO_LINE) {
    PrintError("input file '" + path + "' holds no line");
    return kExitInputEmpty;
  }
  if (result == LEXIPORT_BAD_OPTIONS) {
    PrintError(std::string("the encoding '") + report.encoding + "' cannot be read on this system");
    return kExitUsage;
  }
  // Refused rows are no failure: with every line rejected, a complete run still ends as
  // LEXIPORT_IMPORTED.
  if (result != LEXIPORT_IMPORTED) {
    PrintError("the check could not read the file: " + std::string(report.failureMessage));
    return kExitInternal;
  }
  // From here on the label is the one the import itself reports, and that is what gets printed.
  checker.encodingLabel = report.encoding;
  if (parsed.Flag("json")) {
    PrintJson(path, checker, report);
  } else {
    PrintText(path, checker, report);
  }
  // Every kind of finding counts, including codes that merely read two ways.
  return checker.findings.empty() ? kExitSuccess : kExitCheckProblems;
}

}  // namespace lexiport::cli
