#include "platform/FileDialogs.h"

#include <atomic>
#include <utility>

namespace platform {

namespace {

HeadlessFileDialogs gHeadless;
std::atomic<FileDialogProvider*> gProvider{&gHeadless};

} // namespace

std::vector<FileDialogFilter> FileDialogRequest::filters() const
{
    // Pairs of zero-terminated texts up to the first empty description.
    std::vector<FileDialogFilter> result;
    size_t at = 0;
    auto next = [&](std::string& out) {
        const size_t end = filter.find('\0', at);
        if (end == std::string::npos) {
            out = filter.substr(at);
            at = filter.size();
        } else {
            out = filter.substr(at, end - at);
            at = end + 1;
        }
    };
    while (at < filter.size()) {
        FileDialogFilter f;
        next(f.description);
        if (f.description.empty())
            break;
        next(f.pattern);
        result.push_back(std::move(f));
    }
    return result;
}

void ScriptedFileDialogs::answerPath(std::string path, int filterIndex)
{
    mAnswers.push_back(FileDialogAnswer{true, std::move(path), filterIndex});
}

void ScriptedFileDialogs::answerCancelled()
{
    mAnswers.push_back(FileDialogAnswer{});
}

FileDialogAnswer ScriptedFileDialogs::showFileDialog(const FileDialogRequest& request)
{
    fileRequests.push_back(request);
    if (mAnswers.empty())
        return {};
    FileDialogAnswer answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    return answer;
}

FolderDialogAnswer ScriptedFileDialogs::showFolderDialog(const FolderDialogRequest& request)
{
    folderRequests.push_back(request);
    if (mAnswers.empty())
        return {};
    FileDialogAnswer answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    return FolderDialogAnswer{answer.chosen, std::move(answer.path)};
}

FileDialogProvider& fileDialogProvider()
{
    return *gProvider.load();
}

FileDialogProvider* setFileDialogProvider(FileDialogProvider* provider)
{
    return gProvider.exchange(provider ? provider : &gHeadless);
}

} // namespace platform
