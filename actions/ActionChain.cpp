#include "actions/ActionChain.h"

#include "actions/EventLog.h"
#include "actions/FtpUploader.h"
#include "actions/HtmlLog.h"
#include "actions/ImageStore.h"
#include "actions/ProgramLauncher.h"

std::vector<std::unique_ptr<IEventAction>> BuildEventActions(const CActionContext& context) {
    std::vector<std::unique_ptr<IEventAction>> chain;
    // Numbers the event and writes its files: every later action sees them.
    chain.push_back(
        std::make_unique<CImageStore>(context.platform, context.failures, context.strCamera));
    chain.push_back(std::make_unique<CFtpUploader>(context.platform, context.failures));
    // Mail and MQTT (from context.pConfig) and the clip recorder go here, after the files.
    chain.push_back(std::make_unique<CProgramLauncher>(context.platform, context.failures));
    chain.push_back(std::make_unique<CEventLog>(context.platform, context.failures));
    // After the text log: it takes the cells of the text log's line.
    chain.push_back(std::make_unique<CHtmlLog>(context.failures));
    return chain;
}
