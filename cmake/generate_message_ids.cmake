# Writes the message ids and their factories from the message table's list:
#   cmake -DDEF=<messages.def> -DOUT=<folder> -P generate_message_ids.cmake
# Each output is rewritten only when its text changes, so a new message
# recompiles only the files that name a message.
file(READ "${DEF}" _content)
string(REGEX MATCHALL "\nTL_(TEXT|MESSAGE)\\([A-Za-z0-9_]+(, \\([A-Za-z, ]*\\))?" _entries "\n${_content}")

set(_enum "")
set(_factories "")
set(_keys "")
set(_count 0)
foreach(_entry IN LISTS _entries)
  string(REGEX MATCH "\\(([A-Za-z0-9_]+)" _ignored "${_entry}")
  set(_key "${CMAKE_MATCH_1}")
  set(_params "")
  set(_args "")
  if(_entry MATCHES "^\nTL_MESSAGE")
    string(REGEX MATCH ", \\(([A-Za-z, ]*)\\)" _ignored "${_entry}")
    string(REPLACE " " "" _types "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" _types "${_types}")
    set(_names a b c d e f g h i j k l)
    set(_i 0)
    foreach(_type IN LISTS _types)
      list(GET _names ${_i} _name)
      if(_type STREQUAL "Count")
        set(_decl "qint64 ${_name}")
      elseif(_type STREQUAL "Text" OR _type STREQUAL "Choice")
        set(_decl "const QString &${_name}")
      elseif(_type STREQUAL "Sentence")
        set(_decl "const Message &${_name}")
      else()
        message(FATAL_ERROR "messages.def: ${_key} has an unknown value type ${_type}")
      endif()
      if(_i GREATER 0)
        string(APPEND _params ", ")
        string(APPEND _args ", ")
      endif()
      string(APPEND _params "${_decl}")
      if(_type STREQUAL "Sentence")
        string(APPEND _args "MessageArg(NestedMessage(${_name}))")
      else()
        string(APPEND _args "MessageArg(${_name})")
      endif()
      math(EXPR _i "${_i} + 1")
    endforeach()
  endif()
  string(APPEND _enum "    ${_key},\n")
  if(_args STREQUAL "")
    string(APPEND _factories "[[nodiscard]] inline Message ${_key}() { return Message(MessageId::${_key}); }\n")
  else()
    string(APPEND _factories
      "[[nodiscard]] inline Message ${_key}(${_params}) { return Message(MessageId::${_key}, {${_args}}); }\n")
  endif()
  string(APPEND _keys "    \"${_key}\",\n")
  math(EXPR _count "${_count} + 1")
endforeach()

if(_count EQUAL 0)
  message(FATAL_ERROR "messages.def: no message found in ${DEF}")
endif()

set(_header "// Generated from messages.def: do not edit.
#pragma once

#include \"tl_core/message.h\"

namespace tl {

enum class MessageId : std::uint16_t {
${_enum}};

inline constexpr std::size_t messageCount = ${_count};

// One factory per message, its values typed as the table lists them.
namespace msg {
// clang-format off
${_factories}// clang-format on
} // namespace msg

} // namespace tl
")

set(_source "// Generated from messages.def: do not edit.
#include \"tl_core/message_ids.h\"

#include <array>

namespace tl {

namespace {
constexpr std::array<const char *, messageCount> keys {{
${_keys}}};
} // namespace

const char *messageKey(MessageId id) noexcept
{
    const auto index = static_cast<std::size_t>(id);
    return index < keys.size() ? keys[index] : \"unknownMessage\";
}

} // namespace tl
")

file(CONFIGURE OUTPUT "${OUT}/tl_core/message_ids.h" CONTENT "${_header}" @ONLY)
file(CONFIGURE OUTPUT "${OUT}/message_keys.cpp" CONTENT "${_source}" @ONLY)
