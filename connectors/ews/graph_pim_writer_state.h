// What the Graph contact and task writers keep across the items of a job
// (graph_contact_writer.h, graph_task_writer.h).
#pragma once

#include <string>

namespace qp::ews {

struct GraphPimWriterValues {
    int gContactCount = 0;       // contacts posted (created or refused): numbers the debug and error copies
    int gTaskCount = 0;          // tasks created, and refused ones through their error copy's number
    int privateTasksDropped = 0; // private tasks written without their flag (To Do has none)
    std::string defaultListId;   // the user's default To Do list, once asked for
};

} // namespace qp::ews
