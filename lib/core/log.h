// The app's one log function. Messages are plain English texts; only
// "[native] " prefixes some. Never pass a token, a password, a query string or
// a request body to it.
#pragma once

#include <QString>
#include <QVariant>
#include <exception>
#include <memory>

namespace spdlog {
class logger;
}

namespace morvaleq {

// Null until setUpServices creates it; nothing is printed before that.
std::shared_ptr<spdlog::logger> appLogger();
void createAppLogger();
void setAppLogger(std::shared_ptr<spdlog::logger> logger);

void writeLog(const QString& message);
void writeLog(const char* message);
void writeLog(const std::exception& error);
void writeLog(std::exception_ptr error);
void writeLog(const QVariant& value);

}  // namespace morvaleq
