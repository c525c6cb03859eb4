#pragma once
// The camera subcommands of zvcam, over the public C interface (libZvCamApi). Each takes the arguments after its
// name and returns the process exit status (see CameraSession.h).
//
//   zvcam list                                   cameras with model, serial, IP, adapter and access status
//   zvcam info                                   the record of one camera
//   zvcam features [--names[=KIND]]              the feature tree with values, or names only
//   zvcam get NAME | exec NAME                   one feature
//   zvcam set NAME VALUE | set NAME=VALUE...     set features, in the order given
//   zvcam ip force|persistent IP MASK [GATEWAY]  move the camera / store its address
//   zvcam ip dhcp|lla                            let the camera take its address from DHCP / link-local
// Common options: --device SERIAL|IP|INDEX, --json, --timeout MS (discovery).
int runListCommand(int argc, char** argv);
int runInfoCommand(int argc, char** argv);
int runFeaturesCommand(int argc, char** argv);
int runGetCommand(int argc, char** argv);
int runSetCommand(int argc, char** argv);
int runExecCommand(int argc, char** argv);
int runIpCommand(int argc, char** argv);
