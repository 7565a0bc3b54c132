# The stand-in for the platform's PowerShell, placed beside the executable where the clipboard and
# toast commands look first.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/powershell
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/standins/powershell ${CMAKE_BINARY_DIR}/powershell
  DEPENDS ${CMAKE_SOURCE_DIR}/standins/powershell
  COMMENT "Placing the powershell stand-in beside the executable")
add_custom_target(larkspan_standins ALL DEPENDS ${CMAKE_BINARY_DIR}/powershell)
add_dependencies(larkspan larkspan_standins)
