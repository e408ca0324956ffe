#pragma once
// The four windows of the program, one instance each, created at start-up in
// this order and alive until the program ends.
class TMenuForm;
class TUploadForm;
class TSetupForm;
class TCommentForm;

extern TMenuForm *MenuForm;
extern TUploadForm *UploadForm;
extern TSetupForm *SetupForm;
extern TCommentForm *CommentForm;
