/*
 * Appends console text to the caller's string, splitting whole records after their first
 * character.
 */
#include "textio/records.hpp"

namespace textio {

void append_record(std::string& out, char control, std::string_view text) {
  if (control == '1') {
    out += '\f';
  } else if (control == '0') {
    out += '\n';
  }
  out += text;
  out += '\n';
}

void append_record(std::string& out, std::string_view record) {
  // Calling front() on an empty record would be undefined.
  if (record.empty()) {
    out += '\n';
    return;
  }
  append_record(out, record.front(), record.substr(1));
}

void append_prompt(std::string& out, std::string_view record) {
  // On an empty record substr(1) would throw.
  if (!record.empty()) out += record.substr(1);
}

}  // namespace textio
