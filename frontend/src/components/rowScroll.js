// A row of entries that scrolls sideways where it is narrower than they are (the settings sections,
// an instance's tabs): the chosen entry is brought into it, centred, unless it shows whole already.
export function showInRow(row, item) {
  if (!row || !item || row.scrollWidth <= row.clientWidth) return;
  const left = item.getBoundingClientRect().left - row.getBoundingClientRect().left - row.clientLeft + row.scrollLeft;
  if (left >= row.scrollLeft && left + item.offsetWidth <= row.scrollLeft + row.clientWidth) return;
  row.scrollLeft = left - (row.clientWidth - item.offsetWidth) / 2;
}
