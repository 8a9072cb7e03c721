// The text a person sees on the page, as the text front end draws it.
(function () {
  var body = document.body;
  return body ? body.innerText : '';
})()
