// The text a person sees on the page, as the text front end draws it: the body's rendered
// text, then what each text area on show holds now (a text area's text is no part of the
// body's rendered text).
(function () {
  var body = document.body;
  if (!body) return '';
  var parts = [body.innerText];
  var areas = document.getElementsByTagName('textarea');
  for (var i = 0; i < areas.length; i++) {
    var area = areas[i];
    var shown = area.getClientRects().length > 0 &&
        getComputedStyle(area).visibility !== 'hidden';
    if (shown) parts.push(area.value);
  }
  return parts.join('\n');
})()
