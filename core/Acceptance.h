// What Blockchain::acceptNewBlock made of a block. The block thread reacts
// to a refusal only when the block's header seal is known to hold: a block
// whose hash or signature fails says nothing about the heights it names.
#pragma once

namespace dev {
namespace core {

enum class Acceptance {
  Stored,        // this call stored the block
  StoredBefore,  // a block with its hash is stored already; its seal held then
  Unverified,    // refused without its header seal holding: refused before,
                 // malformed, its seal failed, or a remembered orphan whose
                 // seal was not checked again
  Refused,       // its header seal held; a later check refused it
};

}  // namespace core
}  // namespace dev
