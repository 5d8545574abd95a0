// Bracketed lines: three double-quoted strings in square brackets, ["a","b","c"].
#include "import/bracketed_triple.h"

#include <cassert>

namespace lexiport {

namespace {

constexpr std::string_view kOpening = "[\"";
constexpr std::string_view kElementSeparator = "\",\"";

// The byte that a backslash followed by `next` stands for, or -1 when that is no escape.
int EscapedByte(char next) {
  switch (next) {
    case '"':
    case '\\':
      return next;
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return -1;
  }
}

// Decodes the escapes of `raw` into `decoded`, which never grows beyond the raw length.
void DecodeEscapes(std::string_view raw, std::string& decoded) {
  decoded.resize(raw.size());
  char* out = decoded.data();
  const size_t size = raw.size();
  for (size_t i = 0; i < size; ++i) {
    if (raw[i] != '\\') {
      *out++ = raw[i];
    } else if (i + 1 < size) {
      const int escaped = EscapedByte(raw[i + 1]);
      if (escaped < 0) {
        *out++ = '\\';  // no escape: the backslash stays, the next byte is read on its own
      } else {
        *out++ = static_cast<char>(escaped);
        ++i;
      }
    }
    // A backslash that ends the raw field is dropped.
  }
  assert(out <= decoded.data() + size);
  decoded.resize(static_cast<size_t>(out - decoded.data()));
}

}  // namespace

void ParseBracketedTriple(std::string_view line, std::vector<std::string_view>& fields,
                          std::string& decoded) {
  // Plain byte searches: a backslash does not shield an element separator.
  const size_t opening = line.find(kOpening);
  if (opening == std::string_view::npos) return;
  const size_t s1 = opening + kOpening.size();
  const size_t e1 = line.find(kElementSeparator, s1);
  if (e1 == std::string_view::npos) return;
  const size_t s2 = e1 + kElementSeparator.size();
  const size_t e2 = line.find(kElementSeparator, s2);
  if (e2 == std::string_view::npos) return;
  const size_t s3 = e2 + kElementSeparator.size();

  // The last quote or bracket of the line; the element separator guarantees one at s3 - 1 or later.
  assert(s3 >= 1 && s3 <= line.size() && line[s3 - 1] == '"');
  size_t last = line.size() - 1;
  while (line[last] != '"' && line[last] != ']') --last;
  assert(last + 1 >= s3);
  // The byte before it is the closing quote on a well-formed line; without room for that, field 3
  // runs to the end of the line.
  const size_t end3 = last >= s3 + 1 ? last - 1 : line.size();
  assert(end3 >= s3 && end3 <= line.size());

  DecodeEscapes(line.substr(s2, e2 - s2), decoded);
  fields.push_back(line.substr(s1, e1 - s1));
  fields.emplace_back(decoded.data(), decoded.size());
  fields.push_back(line.substr(s3, end3 - s3));
}

BindOutcome BindBracketedTriple(BinderContext& context, std::string_view line) {
  context.fields.clear();
  ParseBracketedTriple(line, context.fields, context.decoded);
  if (context.fields.size() != 3) return BindOutcome::Continue;

  // The parameter count is not consulted: a statement with fewer parameters refuses the surplus.
  BindText(context, 1, context.fields[0]);
  BindText(context, 2, context.fields[1]);
  BindText(context, 3, context.fields[2]);
  return ExecuteRecord(context);
}

}  // namespace lexiport
