// compresstexture: converts the texture descriptors of a folder tree into
// compressed textures.
#include "app/Commands.h"
#include "app/commands/CommandSupport.h"
#include "app/TextureConversion.h"

int CommandCompressTexture(CommandArgs& args) {
    if (args.argument.IsEmpty()) {
        AddError(args.log, kMissingAssetId);
        return -1;
    }
    const std::string folder = UserPath(args.argv[2]);
    return ConvertAssetTextures(Ryn::PString(), folder, args.log) == kTextureConversionComplete ? 0 : -1;
}
