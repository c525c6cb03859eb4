#pragma once
// The subcommands of zvcam. Each takes the arguments after its name and returns the process exit status.

// zvcam xml FILE [--registers DUMP] [--list] [--get NAME]... [--set NAME=VALUE]... [--exec NAME]... [--json]
int runXmlCommand(int argc, char** argv);

// zvcam send-file LOCAL --device D [--as NAME] [--json]
int runSendFileCommand(int argc, char** argv);
