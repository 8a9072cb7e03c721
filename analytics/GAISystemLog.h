// The system log as the analytics tracker's default logger writes to it.
#pragma once

#include <string>

void GAIWriteSystemLog(const std::string& line);
