// The whole qoriconv program as one function, so that other front ends (the
// Python package's `python -m qoriconv`) run the same code as the command.
#ifndef QORICONV_MAIN_HPP
#define QORICONV_MAIN_HPP

#ifdef __cplusplus
extern "C" {
#endif

// Runs qoriconv with the arguments of a command line (argv[0] is the
// program's name, argv[argc] is NULL): reads the inputs, writes to standard
// output or the output file, prints its messages to standard error and
// returns the exit status. May be called more than once in one process.
int qoriconv_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif  // QORICONV_MAIN_HPP
