import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { useMemo } from 'react';
import { opener } from '../api.js';

// The only HTML the pages render: Markdown or outside HTML, sanitised; links open in the browser.
export const sanitize = (html) =>
  DOMPurify.sanitize(html, {
    FORBID_TAGS: ['iframe', 'script', 'style', 'form', 'input', 'button', 'object', 'embed'],
    FORBID_ATTR: ['style'],
  });

export const renderMarkdown = (text) => sanitize(marked.parse(String(text ?? ''), { async: false }));

export function Markdown({ text, html, className }) {
  const out = useMemo(() => (html !== undefined ? sanitize(String(html)) : renderMarkdown(text)), [text, html]);
  return (
    <div
      className={className ? `md ${className}` : 'md'}
      onClick={(e) => {
        const a = e.target.closest && e.target.closest('a[href]');
        if (!a) return;
        e.preventDefault();
        if (/^(https?:|mailto:)/i.test(a.href)) opener.openUrl(a.href).catch(() => {});
      }}
      dangerouslySetInnerHTML={{ __html: out }}
    />
  );
}
