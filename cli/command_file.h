#pragma once

#include "subcommand_table.h"

// Loads the FILE a command reads (FileUse) into its inputs: a settings
// document for update and diff, a partial one for apply; standard input for
// "-". False after saying on stderr why the file was refused, before any
// port is touched.
bool LoadCommandFile(FileUse use, CommandInputs& inputs);
