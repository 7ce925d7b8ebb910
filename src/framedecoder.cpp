#include "framedecoder.h"

#include "dib.h"
#include "msvc.h"

namespace reelpack {

// The stream's handler picks the decoder; the header walk has refused every
// handler that none of them reads.
std::unique_ptr<FrameDecoder> makeFrameDecoder(const MovieForm& form) {
    if (form.handler.is("MSVC")) return makeMsvcDecoder(form);
    return makeDibDecoder(form);
}

}  // namespace reelpack
