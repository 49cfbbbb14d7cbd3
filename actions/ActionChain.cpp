#include "actions/ActionChain.h"

#include "actions/ClipRecorder.h"
#include "actions/EventLog.h"
#include "actions/FtpUploader.h"
#include "actions/HtmlLog.h"
#include "actions/ImageStore.h"
#include "actions/PeriodLog.h"
#include "actions/ProgramLauncher.h"
#include "actions/Retention.h"
#include "actions/ServerActions.h"
#include "actions/Timelapse.h"

std::vector<std::unique_ptr<IEventAction>> BuildEventActions(const CActionContext& context) {
    std::vector<std::unique_ptr<IEventAction>> chain;
    // Numbers the event and writes its files: every later action sees them.
    auto pStore = std::make_unique<CImageStore>(context.platform, context.failures);
    CImageStore* pStoreAction = pStore.get();
    chain.push_back(std::move(pStore));
    // Ages and sizes on a thread of its own; it hears of each event's files after the store.
    auto pRetention =
        std::make_unique<CRetention>(context.clock, context.platform, context.failures);
    CRetention* pRetentionAction = pRetention.get();
    chain.push_back(std::move(pRetention));
    // Clips and the timelapse come before the uploader they hand complete clips to, so they
    // are closed (their last clip queued) and destroyed before it.
    auto pUploader = std::make_unique<CFtpUploader>(context.clock, context.failures);
    auto pClips =
        std::make_unique<CClipRecorder>(context.clock, context.platform, context.failures);
    pClips->SetUploader([pFtp = pUploader.get()](const std::string& path) { pFtp->Queue(path); });
    chain.push_back(std::move(pClips));
    chain.push_back(std::make_unique<CTimelapse>(context.clock, context.failures));
    chain.push_back(std::move(pUploader));
    chain.push_back(std::make_unique<CProgramLauncher>(context.platform, context.failures));
    chain.push_back(std::make_unique<CEventLog>(context.clock, context.failures));
    // After the text log: it takes the cells of the text log's line.
    chain.push_back(std::make_unique<CHtmlLog>(context.failures));
    // The periods and object labels the event browser groups the events by.
    chain.push_back(std::make_unique<CPeriodLog>(context.clock, context.failures));
    // Mail and MQTT last: the mail carries the event's log line, and neither waits on its
    // server (both only queue), so they cost the order nothing.
    chain.push_back(std::make_unique<CServerActions>(context.clock, context.diagnostics));
    // A JPEG is placed one event late (the converter runs alongside): the actions after the
    // store hear of it then. They live and die with the store, in one chain.
    std::vector<IEventAction*> later;
    for (size_t i = 1; i < chain.size(); ++i) {
        later.push_back(chain[i].get());
    }
    pStoreAction->SetPlacedHook([later](const CPlacedFile& file) {
        for (IEventAction* pAction : later) {
            pAction->OnFilePlaced(file);
        }
    });
    // The storage warning goes to the actions after the retention (mail and MQTT).
    std::vector<IEventAction*> afterRetention(later.begin() + 1, later.end());
    pRetentionAction->SetStorageHook([afterRetention](const CStorageState& state) {
        for (IEventAction* pAction : afterRetention) {
            pAction->OnStorage(state);
        }
    });
    return chain;
}
