// The system headers of the socket calls, for the files of this library shared by all systems.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
