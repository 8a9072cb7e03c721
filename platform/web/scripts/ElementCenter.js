// The centre of the element with the given id in the viewport, as JSON; "" when the element
// is missing or takes no space on screen.
(function (id) {
  var element = document.getElementById(id);
  if (!element) return '';
  var box = element.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0) return '';
  return JSON.stringify({x: box.left + box.width / 2, y: box.top + box.height / 2});
})
