#include "message_box_recorder.h"

TMessageBoxRecorder::TMessageBoxRecorder(QMessageBox::StandardButton button) : answer(button)
{
    previous = SetMessageBoxHandler([this](const TMessageBoxRequest& request) {
        requests.append(request);
        return answer;
    });
}

TMessageBoxRecorder::~TMessageBoxRecorder()
{
    SetMessageBoxHandler(previous);
}
