// The user agent that every HTTP back end sends.
#include "depot/build_info.h"
#include "depot/http.h"

namespace emw::http {

std::string user_agent() { return "EMWUpdate/" + std::string(kProgramVersion); }

}  // namespace emw::http
