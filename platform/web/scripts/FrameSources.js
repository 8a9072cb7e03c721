// Runs in every frame, in a script world of its own that pages cannot see: tells the
// application the address each frame element of the document is given (by the parser, by
// insertion, or by a later change of its source), so a navigation the engine offers for that
// address can be told apart as a frame's.
(function () {
  var channel = window.webkit && webkit.messageHandlers && webkit.messageHandlers.kernwellFrame;
  if (!channel) return;
  function isFrame(node) {
    return node.nodeType === 1 && (node.localName === 'iframe' || node.localName === 'frame');
  }
  function tell(frame, told) {
    // A frame inserted with its parent shows up in both; its address is told once.
    if (told.indexOf(frame) >= 0) return;
    told.push(frame);
    var source = frame.src;  // resolved against the document, as the engine resolves it
    if (source) channel.postMessage(source);
  }
  function scan(node, told) {
    if (node.nodeType !== 1) return;
    if (isFrame(node)) tell(node, told);
    var inner = node.querySelectorAll ? node.querySelectorAll('iframe, frame') : [];
    for (var i = 0; i < inner.length; i++) tell(inner[i], told);
  }
  new MutationObserver(function (records) {
    var told = [];
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      if (record.type === 'attributes') {
        if (isFrame(record.target)) tell(record.target, told);
      } else {
        for (var j = 0; j < record.addedNodes.length; j++) scan(record.addedNodes[j], told);
      }
    }
  }).observe(document, {childList: true, subtree: true, attributes: true,
                        attributeFilter: ['src']});
})();
