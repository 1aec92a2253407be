// replaced by the stand-in
