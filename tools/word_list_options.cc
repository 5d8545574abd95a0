// The import command's word-list options and its rejects file.
#include "word_list_options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace lexiport::cli {

// Turns the word-list options of the command line into settings and import options, and writes the
// lines an import refuses to a file. A preset is applied first and single options then override
// it; a combination with the wrong layout is refused at the end. The import options borrow
// pointers to the settings' strings and to the rejects file, so both must stay alive and in place
// while the import runs.
const char kWordListHelp[] =
    "  --format F         a preset for the lists of an input method: rime (a header that ends\n"
    "                     with the line '...', '#' comments, word<TAB>code[<TAB>weight]);\n"
    "                     the options below override it\n"
    "  --fields LIST      the order of a flat line's fields, from word, code, weight and '-' (a\n"
    "                     field to skip), comma-separated: word,code,weight say. The initials\n"
    "                     are made from the code; a line without its weight gets the default\n"
    "  --comment PREFIX   skip the lines that begin with PREFIX\n"
    "  --header-end LINE  skip the lines up to the first that is LINE, that one included\n"
    "  --separator S      tab, space or = instead of the first one of the first line that is\n"
    "                     no header or comment\n"
    "  --default-weight N the weight of a line without one (5000 when not given)\n"
    "  --rejects FILE     write every line that made no row or was refused to FILE, as\n"
    "                     LINE<TAB>REASON<TAB>TEXT\n";

namespace {

// Field roles from "word,code,weight"; false when a role is unknown, repeated or missing.
bool ParseFields(std::string_view list, LexiportImportOptions& options, std::string& error) {
  // Positions count from 1, and 0 means not named, which is also how a repeated role is noticed.
  // "code,-,word" gives code 1, word 3, weight 0 and a count of 3.
  int32_t code = 0;
  int32_t word = 0;
  int32_t weight = 0;
  int32_t count = 0;
  size_t start = 0;
  // An empty list or a trailing comma still yields one empty name, which is refused as an unknown
  // field.
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view name = list.substr(start, comma - start);
    ++count;
    int32_t* role = nullptr;
    if (name == "code") {
      role = &code;
    } else if (name == "word") {
      role = &word;
    } else if (name == "weight") {
      role = &weight;
    } else if (name != "-") {
      error = "unknown field '" + std::string(name) + "' in --fields: use word, code, weight or -";
      return false;
    }
    if (role != nullptr) {
      if (*role != 0) {
        error = "--fields names '" + std::string(name) + "' twice";
        return false;
      }
      *role = count;
    }
    start = comma + 1;
  }
  if (code == 0 || word == 0) {
    error = "--fields must name both word and code";
    return false;
  }
  // Stored only after all checks, so a refused list leaves the options as they were.
  options.codeField = code;
  options.wordField = word;
  options.weightField = weight;
  options.fieldCount = count;
  return true;
}

bool ParseSeparator(std::string_view text, char& separator) {
  if (text == "tab") {
    separator = '\t';
  } else if (text == "space") {
    separator = ' ';
  } else if (text == "=") {
    separator = '=';
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseWordListOptions(const ParsedArguments& parsed, WordListSettings& settings,
                          LexiportImportOptions& options, std::string& error) {
  // Must come before the other options, which overwrite single values of the preset: with
  // "--separator space" the tab set here is replaced and the rest stays.
  if (const std::string* format = parsed.Value("format")) {
    if (*format != "rime") {
      error = "unknown format '" + *format + "': use rime";
      return false;
    }
    // Move-assigned: GCC 12 at -O3 warns falsely (-Wrestrict) on a copy from a literal here.
    settings.headerEnd = std::string("...");
    settings.commentPrefix = std::string("#");
    options.separator = '\t';
    options.codeField = 2;
    options.wordField = 1;
    options.weightField = 3;
    options.fieldCount = 3;
    settings.roles = true;
  }
  if (const std::string* fields = parsed.Value("fields")) {
    if (!ParseFields(*fields, options, error)) return false;
    settings.roles = true;
  }
  if (const std::string* comment = parsed.Value("comment")) {
    if (comment->empty()) {
      error = "--comment needs a prefix";
      return false;
    }
    settings.commentPrefix = *comment;
  }
  if (const std::string* header = parsed.Value("header-end")) {
    if (header->empty()) {
      error = "--header-end needs a line";
      return false;
    }
    settings.headerEnd = *header;
  }
  if (const std::string* separator = parsed.Value("separator");
      separator && !ParseSeparator(*separator, options.separator)) {
    error = "unknown separator '" + *separator + "': use tab, space or =";
    return false;
  }
  if (const std::string* weight = parsed.Value("default-weight")) {
    const char* end = weight->data() + weight->size();
    int64_t value = 0;
    const auto [stop, failure] = std::from_chars(weight->data(), end, value);
    // The whole text has to be the number: "50x" stops early, "+5" is not accepted by from_chars,
    // and a value beyond 64 bits reports a failure. A minus sign does parse.
    if (failure != std::errc() || stop != end || weight->empty()) {
      error = "--default-weight takes a whole number, not '" + *weight + "'";
      return false;
    }
    // The flag tells a given weight of 0 from no weight given.
    options.setDefaultWeight = 1;
    options.defaultWeight = value;
  }
  if (const std::string* rejects = parsed.Value("rejects")) {
    if (rejects->empty()) {
      error = "--rejects needs a file";
      return false;
    }
    settings.rejectsPath = *rejects;
  }
  // Relies on the caller having set the layout already, and on both roles settings above having
  // been made.
  if (settings.roles && options.layout != LEXIPORT_LAYOUT_FLAT) {
    error = "--fields and --format read flat lines: not with --layout grouped or bracketed";
    return false;
  }
  // These point into the strings of the settings, so they are taken after the last assignment;
  // changing or moving the settings later would leave them dangling. An empty string becomes null.
  options.commentPrefix = settings.commentPrefix.empty() ? nullptr : settings.commentPrefix.c_str();
  options.headerEnd = settings.headerEnd.empty() ? nullptr : settings.headerEnd.c_str();
  return true;
}

// The result of Close is lost here, so a caller that wants to know of a failed write calls Close
// itself first.
RejectsFile::~RejectsFile() { Close(); }

bool RejectsFile::Open(const std::string& path, LexiportImportOptions& options,
                       std::string& error) {
  // The path goes through u8string so that it is read as UTF-8 whatever the system's code page. An
  // existing file is emptied, and binary mode keeps line ends as written.
  file_.open(std::filesystem::path(std::u8string(path.begin(), path.end())),
             std::ios::binary | std::ios::trunc);
  if (!file_) {
    error = "cannot write the rejects file '" + path + "'";
    return false;
  }
  options.reject = &RejectsFile::OnReject;
  // The options now hold this object's address, so it must outlive the import.
  options.rejectContext = this;
  return true;
}

bool RejectsFile::Close() {
  if (file_.is_open()) {
    file_.close();
    // Buffered lines may reach the disk only at closing, so an error can first show here. The
    // failure is remembered: a second call returns the same result, and a file never opened counts
    // as success.
    if (file_.fail()) failed_ = true;
  }
  return !failed_;
}

void RejectsFile::OnReject(void* context, uint64_t line, LexiportRejectReason, const char* message,
                           const char* text, uint64_t textBytes) {
  auto* self = static_cast<RejectsFile*>(context);
  // Counts the refused lines even when writing them fails.
  ++self->lines_;
  self->file_ << line << '\t' << message << '\t';
  // Written by its byte count, so the text needs no terminator and may hold NUL bytes.
  self->file_.write(text, static_cast<std::streamsize>(textBytes));
  self->file_ << '\n';
  if (!self->file_) self->failed_ = true;
}

}  // namespace lexiport::cli
