// The export command's file formats.
#include "export_formats.h"

#include <string_view>
#include <utility>

namespace lexiport::cli {

const char kExportFormatHelp[] =
    "  --encoding E  utf8-bom (the default), utf8, utf16le (after its byte-order mark) or gbk\n"
    "  --eol E       crlf (the default) or lf; also what a line feed inside a value becomes\n"
    "  --header TEXT write TEXT as the first line\n"
    "  --lossy       with gbk, write '?' for what GBK cannot hold instead of failing\n";

namespace {

// Both directions use this table: parsing looks up the name, messages look up the value. A new
// entry must also be added to the help text and to the error text in ParseExportFormat, which
// spell the names out.
constexpr std::pair<std::string_view, LexiportOutputEncoding> kEncodings[] = {
    {"utf8-bom", LEXIPORT_OUTPUT_UTF8_BOM},
    {"utf8", LEXIPORT_OUTPUT_UTF8},
    {"utf16le", LEXIPORT_OUTPUT_UTF16LE},
    {"gbk", LEXIPORT_OUTPUT_GBK},
};

}  // namespace

const char* EncodingName(LexiportOutputEncoding encoding) {
  for (const auto& [name, value] : kEncodings) {
    // data() works as a C string only because each name views a whole string literal, with its
    // terminating zero.
    if (value == encoding) return name.data();
  }
  return "?";
}

// An option that is not given leaves its field as the caller set it, so defaults must be in place
// before the call. On false, fields set by earlier options stay changed.
bool ParseExportFormat(const ParsedArguments& parsed, LexiportExportOptions& options,
                       std::string& header, std::string& error) {
  if (const std::string* text = parsed.Value("encoding")) {
    bool known = false;
    for (const auto& [name, value] : kEncodings) {
      if (*text == name) {
        options.encoding = value;
        known = true;
      }
    }
    if (!known) {
      error = "unknown encoding '" + *text + "': use utf8-bom, utf8, utf16le or gbk";
      return false;
    }
  }
  if (const std::string* text = parsed.Value("eol")) {
    if (*text == "crlf") {
      options.lineEnd = LEXIPORT_LINE_END_CRLF;
    } else if (*text == "lf") {
      options.lineEnd = LEXIPORT_LINE_END_LF;
    } else {
      error = "unknown line end '" + *text + "': use crlf or lf";
      return false;
    }
  }
  if (const std::string* text = parsed.Value("header")) {
    header = *text;
    // This points into the caller's string, which must outlive the options and stay unmodified
    // while they are in use.
    options.header = header.c_str();
  }
  if (parsed.Flag("lossy")) {
    // Checked after --encoding has been stored, so the order on the command line does not matter:
    // "--lossy --encoding gbk" passes, while "--lossy --encoding utf8" fails.
    if (options.encoding != LEXIPORT_OUTPUT_GBK) {
      error = "--lossy applies to --encoding gbk only";
      return false;
    }
    options.lossy = 1;
  }
  return true;
}

std::string UnencodableMessage(const LexiportExportReport& report,
                               const LexiportExportOptions& options) {
  const std::string encoding = EncodingName(options.encoding);
  // With both numbers zero no row is to blame, so the text is reported as the header's.
  if (report.firstUnencodableRow == 0 && report.unencodableRows == 0) {
    return "the header cannot be written in " + encoding + ": '" + report.firstUnencodableText +
           "'";
  }
  return std::to_string(report.unencodableRows) +
         (report.unencodableRows == 1 ? " row cannot" : " rows cannot") + " be written in " +
         encoding + " (the first is row " + std::to_string(report.firstUnencodableRow) + ": '" +
         report.firstUnencodableText + "')";
}

}  // namespace lexiport::cli
