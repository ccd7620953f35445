// SPDX-License-Identifier: MIT
#include "commands/command.hpp"

namespace tromvel {

// Opens the input first, because open_output takes it and can refuse an output that is the input;
// a failure after that closes the input before it is reported.
int open_ends(const Command& command, int argc, const char* const* argv, Ends& ends) noexcept {
    prepare_process();
    if (argc != 2 && argc != 3) {
        return report(Failure::usage, command.name);
    }
    ends.input_path = argv[1];
    ends.input = open_input(ends.input_path, command.receive, ends.input_buffer);
    if (!ends.input.opened()) {
        return report(Failure::open_input, ends.input_path);
    }
    // With no output argument this points into ends itself, at a buffer filled just below, so a
    // copy of ends would still point into the original.
    ends.output_path = argc == 3 ? argv[2] : ends.default_name.data();
    if (argc == 2) {
        Refusal refusal{Failure::open_output, {}};
        // An input without a default name is refused only here; naming the output in argv[2]
        // avoids it.
        if (!command.name_output(ends.input_path, ends.default_name, refusal)) {
            close_input(ends.input);
            return report(refusal.failure, refusal.path);
        }
    }
    ends.output = open_output(ends.output_path, ends.input, command.writing, ends.output_buffer);
    if (!ends.output.opened()) {
        close_input(ends.input);
        return report(ends.output.refused == OutputRefused::is_input ? Failure::output_is_input
                                                                     : Failure::open_output,
                      ends.output_path);
    }
    return EXIT_OK;
}

} // namespace tromvel
