// The process-wide collector of check messages.
#pragma once

namespace DUZIri {

class ErrorHandler {
public:
    static ErrorHandler* Instance();
};

}  // namespace DUZIri

void CreateErrorHandler();
void DestroyErrorHandler();
