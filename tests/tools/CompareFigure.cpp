// The figure of one build of the comparison tool's test modules.

int Figure()
{
    return FIGURE;
}
