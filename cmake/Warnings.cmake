# Warnings for our own targets; JUCE's sources keep their own flags.
add_library(morvanix_warnings INTERFACE)
target_compile_options(morvanix_warnings INTERFACE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
