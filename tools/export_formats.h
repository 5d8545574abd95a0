// The export command's file formats: encoding, line end, a header line and lossy GBK.
#pragma once

#include <string>

#include "cli.h"
#include "lexiport.h"

namespace lexiport::cli {

// Their lines of the export command's help.
extern const char kExportFormatHelp[];

// Reads --encoding, --eol, --header and --lossy into `options`; `header` keeps the text the
// options point at. False with the message in `error`.
bool ParseExportFormat(const ParsedArguments& parsed, LexiportExportOptions& options,
                       std::string& header, std::string& error);

// The name of the options' encoding, as --encoding takes it.
const char* EncodingName(LexiportOutputEncoding encoding);

// "2 rows cannot be written in gbk (the first is row 7: ...)" for the report's unencodable rows.
std::string UnencodableMessage(const LexiportExportReport& report,
                               const LexiportExportOptions& options);

}  // namespace lexiport::cli
