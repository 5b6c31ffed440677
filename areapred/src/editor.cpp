/*
 * Shows a row of parameters, reads one typed line and stores its fields, repeating until the line
 * is accepted or the user leaves. The group overload unpacks a ParameterGroup and calls the
 * field-level one, which changes the caller's cells in place.
 */
#include "areapred/editor.hpp"

#include "textio/format.hpp"
#include "textio/input.hpp"

namespace areapred {

namespace {

constexpr std::size_t field_width = 10;

// Eight columns of value and two for the bar make ten, the same pitch as field_width, so typed
// fields advance in step with the printed cells.
void append_cell(std::string& line, char kind, const Cell& value) {
  if (kind == 'A') {
    line += "    ";
    line += static_cast<char>(value.code());
    line += "   ";
  } else {
    textio::append_fixed(line, value.real(), 8, kind - '0');
  }
  line += " |";
}

bool all_blank(std::string_view field) {
  return field.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

std::int32_t EDGRP(Console& console, std::int32_t count, std::string_view kinds,
                   std::span<const std::string> labels, std::span<Cell> values) {
  const auto fields = static_cast<std::size_t>(count);
  for (;;) {
    std::string label_line = " ";
    std::string value_line = " |";
    for (std::size_t i = 0; i < fields; ++i) {
      label_line += "  ";
      label_line += labels[i];
      append_cell(value_line, kinds[i], values[i]);
    }
    console.record(label_line);
    console.record(value_line);

    const auto row = console.text_answer(field_width * fields);
    if (!row) return 1;

    // Fields are stored as they are read, so a bad field leaves the earlier ones new.
    std::size_t stopped = fields;
    for (std::size_t i = 0; i < fields; ++i) {
      const std::string_view field = std::string_view(*row).substr(field_width * i, field_width);
      if (all_blank(field)) continue;
      if (kinds[i] == 'A') {
        std::int32_t code = static_cast<unsigned char>(field[field.find_first_not_of(' ')]);
        // A typed v is 118 and becomes 86, the code of V, which is the form decode_codes looks
        // for.
        if (code >= 96) code -= 32;
        values[i].set_code(code);
      } else {
        const auto number = textio::read_editor_number(field);
        if (!number) {
          stopped = i;
          break;
        }
        values[i].set_real(*number);
      }
    }
    if (stopped == fields) return 0;

    // Only a number field can stop the row, so a group whose first field is a code, such as the
    // statistical one, never reaches this question.
    if (stopped == 0) {
      // An entry that is not a number in the first field is the way out of the program.
      console.prompt_record("   finished? ");
      const auto answer = console.character_answer();
      if (answer && (*answer == 'n' || *answer == 'N')) continue;
      return 1;
    }
    console.record("   no, no, ...");
  }
}

std::int32_t EDGRP(Console& console, ParameterGroup& group) {
  return EDGRP(console, group.count(), group.kinds, group.labels,
               std::span<Cell>(group.values.data(), static_cast<std::size_t>(group.count())));
}

}  // namespace areapred
