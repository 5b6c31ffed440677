// Print records: a carriage-control character followed by the visible text.
#pragma once

#include <string>
#include <string_view>

namespace textio {

// Renders a print record on a console stream: control '1' starts a new page (a form
// feed), '0' leaves one empty line first, any other character starts a new line.
// The visible text is followed by a line end.
void append_record(std::string& out, char control, std::string_view text);

// The same for a record given whole, its first character being the control character.
void append_record(std::string& out, std::string_view record);

// A prompt: the visible text of the record, with no line end.
void append_prompt(std::string& out, std::string_view record);

}  // namespace textio
